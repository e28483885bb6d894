#pragma once

// The settings model: engine, display, configuration and global settings and
// the INI file they are stored in.

#include "CommaText.h"
#include "ConfigSettings.h"
#include "EngineSettings.h"
#include "GlobalData.h"
#include "GraphData.h"
#include "IniFile.h"
#include "SecretBox.h"
#include "SettingsBase.h"
