/*
 * Loads a save file into a collector that is bound to the grid first, with the sort column
 * cleared. If the starting hop is not 1, it is reset to 1 and the host list is refreshed.
 */
#include "GridFileView.h"

#include "DataCollector.h"
#include "TrevalonGrid.h"

void ShowFileInGrid(TCustomTrevalonGrid &Grid, TCustomDataCollector &Collector, const QString &FileName,
                    qint32 SamplesToInclude)
{
    Grid.DisplayHosts()->SetSortColumn(nullptr);
    Grid.SetSamplesToInclude(SamplesToInclude);
    Grid.SetDataCollector(&Collector);
    Collector.LoadFromFile(FileName);
    if (Collector.StartingHop() != 1) {
        Collector.SetStartingHop(1);
        Grid.RefreshHostList();
    }
}
