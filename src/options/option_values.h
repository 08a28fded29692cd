#pragma once
#include <QString>
#include <QtGlobal>

#include "core/settings.h"

// Every user option of section "options" that the options dialog edits, as plain
// values. Colours are packed blue * 65536 + green * 256 + red.
class OptionValues
{
public:
    // The three pack sizes the dialog offers ("500 Kb", "1 Mb", "2 Mb"; a "Kb" is
    // 1024 bytes, a "Mb" 1000 * 1024).
    static constexpr qint64 Pack500Kb = Settings::Default::packSize;
    static constexpr qint64 Pack1Mb = 1024000;
    static constexpr qint64 Pack2Mb = 2048000;

    QString filePath;               // "FilePath", ends with "/"
    // Each member's default is the option's (Settings::Default).
    qint64 packSize = Settings::Default::packSize;                  // "packsize", bytes
    QString modemSpeed = QLatin1String(Settings::Default::modemSpeed); // "modemspeed", Kbit/s as the user wrote it
    bool showModem = Settings::Default::showModem != 0;            // "ShowModem"
    qint64 mainBarreBack = Settings::Default::mainBarBack;         // "mainbarreback"
    qint64 mainBarreFor = Settings::Default::mainBarFore;          // "mainbarrefor"
    qint64 secBarreBack = Settings::Default::slotBarBack;          // "secbarreback"
    qint64 secBarreFor = Settings::Default::slotBarFore;           // "secbarrefor"
    qint64 graphBack = Settings::Default::graphBack;               // "graphback"
    qint64 graphFor = Settings::Default::graphFore;                // "graphfor"
    qint64 graphModem = Settings::Default::graphModem;             // "graphmodem"
    // "Proxy": "http://user:password@host:port", "none", or empty for the environment's.
    QString proxy = QLatin1String(Settings::Default::proxy);

    // Reads every option, each missing key giving its default.
    static OptionValues load();
    // Writes the options in the order the dialog's OK does: FilePath, packsize,
    // modemspeed, mainbarreback, secbarreback, mainbarrefor, secbarrefor,
    // graphback, graphfor, graphmodem, ShowModem, Proxy. "packsize" is left as
    // it is when the value is not one of the three offered sizes (no option
    // chosen). A proxy with a password leaves the settings file readable by
    // the user alone.
    static void save(const OptionValues &values);

    static bool isOfferedPackSize(qint64 bytes);

    // Whether a typed line speed is a number: in the user's locale or with a
    // "." decimal point, blanks around it allowed. Empty text is not a number.
    static bool isNumeric(const QString &text);
    // The number a speed text stands for: the whole text when it is numeric,
    // otherwise its leading number ("12abc" is 12), otherwise 0.
    static double numberIn(const QString &text);

    bool operator==(const OptionValues &) const = default;
};
