#pragma once
#include <QString>

// The per-user settings store: an INI file under $XDG_CONFIG_HOME named after the
// application (the executable's base name), every key in the section "options".
// Values are text; a missing key reads as the default the caller gives.
class Settings
{
public:
    // What each option is while the user has not chosen: the one place these
    // are said. Colours are packed blue * 65536 + green * 256 + red.
    struct Default
    {
        static constexpr qint64 packSize = 512000;      // "packsize", 500 Kb
        static constexpr const char *modemSpeed = "56"; // "modemspeed", Kbit/s
        static constexpr int showModem = 1;             // "ShowModem"
        static constexpr qint64 white = 16777215;
        static constexpr qint64 red = 255;
        static constexpr qint64 lightRed = 8421631;     // 0x8080FF
        static constexpr qint64 black = 0;
        static constexpr qint64 mainBarBack = white;    // "mainbarreback"
        static constexpr qint64 mainBarFore = red;      // "mainbarrefor"
        static constexpr qint64 slotBarBack = white;    // "secbarreback"
        static constexpr qint64 slotBarFore = lightRed; // "secbarrefor"
        static constexpr qint64 graphBack = white;      // "graphback"
        static constexpr qint64 graphFore = lightRed;   // "graphfor"
        static constexpr qint64 graphModem = black;     // "graphmodem"
        static constexpr const char *proxy = "";        // "Proxy": the environment decides
    };

    // The application name addressing the store; defaults to the executable's
    // base name. Tests and zov-kestra-get may set another.
    static void setApplicationName(const QString &name);
    static QString applicationName();
    static QString filePath();

    static QString read(const QString &key, const QString &def);
    static qint64 readInt(const QString &key, qint64 def);
    static void write(const QString &key, const QString &value);
    static void write(const QString &key, qint64 value);
    static bool contains(const QString &key);

    // Reads with a default of the program folder + "/received/".
    static QString filePathSetting();
    static qint64 packSize();
    // "CaCertificate": a PEM file of authorities trusted for HTTPS besides the
    // system's; empty (the default) for none.
    static QString caCertificateFile();
    // "Proxy": the proxy every HTTP and HTTPS connection goes through
    // ("http://user:password@proxy:3128"); "none" for none; empty (the
    // default): the environment's http_proxy, https_proxy... decide.
    static QString proxy();
    // "UserAgent": the User-Agent line of every HTTP request; without it the
    // program's own name and version. Control characters, which would end
    // the header line, are dropped.
    static QByteArray userAgent();
    static constexpr const char *DefaultUserAgent = "ZOV-Kestra-Download/2.0";
};

// Integer value of a text the way the store's readers convert it: leading and
// trailing blanks ignored, anything that is not a whole number gives def.
qint64 toInteger(const QString &text, qint64 def);
