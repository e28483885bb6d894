#pragma once

#include <QString>
#include <QtGlobal>

class TCustomDataCollector;
class TCustomTrevalonGrid;

// Shows a save file in a grid the way the hop-selection window does: the
// grid is bound to the (empty) collector, the file is loaded into it, and
// the grid then shows the collecting route (the file's last route) with no
// sort column, from hop 1, over the newest SamplesToInclude samples (0: all
// of them). Load errors pass to the caller with the collector left empty.
void ShowFileInGrid(TCustomTrevalonGrid &Grid, TCustomDataCollector &Collector, const QString &FileName,
                    qint32 SamplesToInclude = 0);
