#pragma once

#include <QLatin1String>
#include <QList>

// A theme of Salvix Setup: the number stored as "Tool/ThemeType" and kept in
// gConfig.theme_type, the style sheets it selects, the images those sheets name and
// the track of the progress bar in the error state.
struct Theme
{
    int number;
    QLatin1String sheetName; // ":/resources/qss/<sheetName>Style.qss", and "...Style4K.qss"
    QLatin1String imagePrefix; // "<imagePrefix>logoT205_64.png", "<imagePrefix>close24_24.png", ...
    QLatin1String errorBarTrack;
    bool readFromSettings; // a stored number of a theme without it reads as light
};

// Every theme, numbered from 0 in order, so the size of the table is the first number
// no theme has. A new theme: see "Add a theme" in CONTRIBUTING.md.
const QList<Theme>& themes();

// The theme of a number; null for a number no theme has.
const Theme* findTheme(int number);

// The theme whose sheets a number selects: its own, golden for a number no theme has.
const Theme& sheetTheme(int number);

// gConfig.theme_type for a number stored in "smart.ini".
int themeFromSettings(int stored);
