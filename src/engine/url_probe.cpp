#include "engine/url_probe.h"

#include "core/program_folder.h"
#include "core/settings.h"
#include "core/winsock.h"
#include "engine/ftp_parse.h"
#include "engine/http_parse.h"
#include "engine/pack_plan.h"
#include "engine/transfer_slot.h"
#include "engine/url_helpers.h"
#include "engine/warm_connections.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>

#include <algorithm>

const char *const UrlProbe::ErrorTitle = "Error";
const char *const UrlProbe::MsgUnableHighSpeed =
    "Unable to use the high speed download method on this server !";
const char *const UrlProbe::MsgFileNotFound = "File not found or the URL don't point on a file !";
const char *const UrlProbe::MsgFtpError =
    "Unable to use the high speed download method on this server or file not found !";
const char *const UrlProbe::MsgConnectError =
    "An error occured while connecting to website !\r\n"
    "Please check your Internet connection or retry later !";
const char *const UrlProbe::MsgUnableToConnect = "Unable to connect to website !";
const char *const UrlProbe::MsgLoginWanted = "The server asks for a user name and password !";
const char *const UrlProbe::MsgLoginRefused = "The server refused the user name and password !";
const char *const UrlProbe::MsgAccessRefused = "The server refused access to the file !";
const char *const UrlProbe::MsgServerBusy = "The server is busy, please retry later !";
// Anonymous FTP wants an e-mail address as password; any fixed one will do.
const char *const UrlProbe::AnonymousPassword = "zov@k.d";

namespace {
bool isHttps(const QString &address)
{
    return address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A response header larger than this is not one we can use.
constexpr int kMaxHeaderBytes = 64 * 1024;

bool isRedirection(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status line as the user is told it: "HTTP/1.1 404 Not Found".
QString statusLine(const QByteArray &header)
{
    return QString::fromLatin1(HttpParse::firstLine(header)).simplified().left(80);
}

const QByteArray kCrLf("\r\n");
} // namespace

qint64 ProbeResult::packSizeFor(qint64 chosen) const
{
    // A file of unknown size is one stream: its one pack is as long as the
    // file turns out to be.
    if (fileSize == PackPlan::UnknownSize)
        return PackPlan::UnknownSize;
    return !rangesSupported ? fileSize : chosen > 0 ? chosen : Settings::packSize();
}

ServerInfo ProbeResult::serverInfo() const
{
    ServerInfo info;
    info.etag = etag;
    info.lastModified = lastModified;
    info.ranges = rangesSupported;
    // What the address itself says is not written twice.
    if (fileName != Extract_FileName(url))
        info.name = fileName;
    if (askedUrl != url)
        info.askedAddress = askedUrl;
    info.login = login;
    info.headers = headers;
    return info;
}

UrlProbe::UrlProbe(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ProbeResult>();

    m_winsock = new Winsock(this);
    // No cap on the receive buffer: the range asked for bounds what the
    // server sends, and slot 1 carries the connection on, at full speed only
    // while the system sizes its window.
    m_winsock->setObjectName(QStringLiteral("Winsock"));
    connect(m_winsock, &Winsock::Connected, this, &UrlProbe::onConnected);
    connect(m_winsock, &Winsock::DataArrival, this, &UrlProbe::onDataArrival);
    connect(m_winsock, &Winsock::Closed, this, &UrlProbe::onClosed);
    connect(m_winsock, &Winsock::Error, this, &UrlProbe::onError);

    Timer_Timeout = new QTimer(this);
    Timer_Timeout->setObjectName(QStringLiteral("Timer_Timeout"));
    Timer_Timeout->setInterval(TimeoutInterval);
    Timer_Timeout->setSingleShot(true);
    connect(Timer_Timeout, &QTimer::timeout, this, &UrlProbe::onTimeout);

    Timer_Test_FTP = new QTimer(this);
    Timer_Test_FTP->setObjectName(QStringLiteral("Timer_Test_FTP"));
    Timer_Test_FTP->setInterval(TestFtpInterval);
    Timer_Test_FTP->setSingleShot(true);
    connect(Timer_Test_FTP, &QTimer::timeout, this, &UrlProbe::onTestFtp);
    m_serverWaitTimer = new QTimer(this);
    m_serverWaitTimer->setSingleShot(true);
    connect(m_serverWaitTimer, &QTimer::timeout, this, [this] {
        if (m_running)
            runProbe();
    });
}

UrlProbe::~UrlProbe()
{
    m_active = false;
    Timer_Timeout->stop();
    Timer_Test_FTP->stop();
    Ferme_Connect(*m_winsock);
}

void UrlProbe::setTimeoutInterval(int ms)
{
    Timer_Timeout->setInterval(ms);
}

void UrlProbe::start(const QString &txtUrl, const RequestHeaders &headers)
{
    if (m_running)
        return;
    m_running = true;
    m_redirections = 0;
    m_serverWaits = 0;
    m_txtUrl = txtUrl;
    m_firstUrl = withoutLogin(storedAddress(txtUrl));
    m_headers = headers;
    m_networkReason.clear();
    m_failureStatus = 0;
    m_webPage = false;
    emit started();
    runProbe();
}

QString UrlProbe::withoutScheme(const QString &address)
{
    // The address kept for the project has no scheme, but for HTTPS: the
    // scheme is what tells an encrypted transfer from a plain one.
    if (isHttps(address))
        return QStringLiteral("https://") + address.mid(8);
    if (address.left(8).toLower().contains(QLatin1String("//")))
        return address.mid(address.indexOf(QLatin1String("//")) + 2);
    return address;
}

QString UrlProbe::storedAddress(const QString &typed)
{
    QString safe;
    return safeUrl(typed, &safe) ? withoutScheme(safe) : QString();
}

// One complete probe of m_txtUrl. A redirection comes back here with the new
// address.
void UrlProbe::runProbe()
{
    Test_Link_FTP = false;

    // Only the form a request can carry is probed and kept: an address of
    // another scheme, or with a line break that would start header lines or
    // commands of its own, names no file. Typed, handed over or a
    // redirection's Location, every address comes through here.
    QString safe, why;
    if (!safeUrl(m_txtUrl, &safe, &why)) {
        fail(QString::fromLatin1(MsgFileNotFound) + QStringLiteral("\r\n") + why);
        return;
    }
    const QString typed = m_txtUrl;
    m_txtUrl = safe;

    QString copy = m_txtUrl;
    Host_URL = Extract_URL(copy, &Path_URL);
    File_URL = Extract_FileName(m_txtUrl);

    // A host typed without scheme whose name begins with "ftp" counts as FTP,
    // as does every "ftp://" address.
    Test_Link_FTP = m_txtUrl.left(3).toLower() == QLatin1String("ftp");
    httpsLink = isHttps(m_txtUrl);

    m_txtUrl = withoutScheme(m_txtUrl);
    if (m_txtUrl != typed)
        emit urlTextChanged(m_txtUrl);

    if (!Test_Link_FTP)
        Redirection = false;

    Ferme_Connect(*m_winsock);
    Timer_Test_FTP->stop();
    Timer_Timeout->start();
    Header_OK = false;
    File_Size = 0;
    m_ranges = false;
    m_etag.clear();
    m_lastModified.clear();
    m_serverName.clear();
    m_buffer.clear();
    Txt_Recu.clear();
    m_active = true;
    QByteArray user, password;
    m_winsock->setTls(httpsLink);
    const QString host = splitLogin(Host_URL, &user, &password);
    const quint16 port = Test_Link_FTP ? 21 : httpsLink ? 443 : 80;
    // FTP goes straight to the server: a proxy carries HTTP and HTTPS only.
    m_winsock->setProxy(Test_Link_FTP ? ProxyChoice()
                                      : ProxyChoice::forServer(httpsLink ? QStringLiteral("https") : QStringLiteral("http"), host));
    m_winsock->Connect(host, port);
}

void UrlProbe::onConnected()
{
    if (!m_active)
        return;
    if (Test_Link_FTP) {
        // The command names the file itself, escapes decoded.
        QString ftpPath;
        if (!ftpServerPath(Path_URL, &ftpPath)) {
            fail(QString::fromLatin1(MsgFileNotFound));
            return;
        }
        // The whole log-in goes out at once; the server answers in order and
        // only the SIZE reply (or an error code) matters.
        QByteArray batch;
        QByteArray user = "anonymous", password = AnonymousPassword;
        splitLogin(Host_URL, &user, &password);
        if (!joinLines({"User " + user, "Pass " + password, "TYPE I", "SIZE " + ftpPath.toUtf8(), "REST 10"}, &batch)) {
            fail(QString::fromLatin1(MsgFileNotFound) + QStringLiteral("\r\nThe address holds a line break."));
            return;
        }
        Timer_Test_FTP->start();
        m_winsock->SendData(batch);
        return;
    }

    // "user:password@" is no part of the host the server knows itself by: it
    // goes as Basic authorization.
    QByteArray user, password;
    const QString host = splitLogin(Host_URL, &user, &password);
    QList<QByteArray> lines = {"GET " + m_winsock->requestTarget(host, Path_URL.toUtf8()) + " HTTP/1.1",
                               "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                               "Accept-Language: fr",
                               "User-Agent: " + Settings::userAgent(),
                               "Range: bytes=0-" + QByteArray::number(FirstAnswerBytes - 1),
                               "Host: " + host.toUtf8()};
    if (host != Host_URL)
        lines += "Authorization: Basic " + (user + ':' + password).toBase64();
    lines += m_winsock->proxyLines();
    if (sameServer(m_txtUrl, m_firstUrl))
        m_headers.addTo(&lines);
    lines += {"Connection: Keep-Alive", QByteArray()};
    QByteArray request;
    if (!joinLines(lines, &request)) {
        fail(QString::fromLatin1(MsgFileNotFound) + QStringLiteral("\r\nThe address holds a line break."));
        return;
    }
    Txt_Sended = request;
    m_winsock->SendData(request);
}

void UrlProbe::onDataArrival()
{
    if (!m_active)
        return;
    const QByteArray chunk = m_winsock->GetData();
    if (chunk.isEmpty())
        return;
    Timer_Timeout->stop();
    if (Test_Link_FTP)
        ftpData(chunk);
    else
        httpData(chunk);
}

void UrlProbe::onClosed()
{
    if (!m_active)
        return;
    // Bytes that came with the close are judged first.
    if (m_winsock->BytesReceived() > 0)
        onDataArrival();
    if (!m_active || Test_Link_FTP)
        return; // FTP: Timer_Test_FTP decides
    if (m_buffer.isEmpty())
        fail(QString::fromLatin1(MsgUnableToConnect) + QStringLiteral("\r\n") + m_txtUrl);
    else
        fail(QString::fromLatin1(MsgUnableHighSpeed)); // the header never ended
}

void UrlProbe::onError(int number, const QString &description)
{
    if (!m_active)
        return;
    // A certificate problem is no network trouble: the user is told which.
    if (number == Winsock::sckCertificateRefused) {
        fail(description + QStringLiteral(" !\r\nThe connection is not safe: nothing was downloaded."));
        return;
    }
    // A proxy that fails is named: the user's own network is fine.
    if (m_winsock->proxyFailed()) {
        fail(description + QStringLiteral(" !"));
        return;
    }
    m_networkReason = description;
    fail(QString::fromLatin1(MsgConnectError));
}

void UrlProbe::onTimeout()
{
    if (!m_active)
        return;
    fail(QString::fromLatin1(MsgUnableToConnect) + QStringLiteral("\r\n") + m_txtUrl);
}

void UrlProbe::onTestFtp()
{
    if (!m_active)
        return;
    sendQuit();
    fail(QString::fromLatin1(MsgFileNotFound));
}

void UrlProbe::httpData(const QByteArray &chunk)
{
    if (Header_OK)
        return; // the rest of a response already judged
    m_buffer += chunk;
    if (!HttpParse::headerComplete(m_buffer)) {
        if (m_buffer.size() > kMaxHeaderBytes) {
            fail(QString::fromLatin1(MsgUnableHighSpeed));
            return;
        }
        // A header that stops half-way gets the same deadline as no answer.
        Timer_Timeout->start();
        return;
    }
    judgeHttpHeader();
}

void UrlProbe::judgeHttpHeader()
{
    const QByteArray header = HttpParse::headerText(m_buffer);
    const int status = HttpParse::statusCode(header);
    m_etag = HttpParse::headerValue(header, "ETag");
    m_lastModified = HttpParse::headerValue(header, "Last-Modified");
    m_serverName = HttpParse::contentDispositionName(header);

    // An empty file has no byte 0 to start a range at: the server says so
    // with 416 and a total of 0, usually with an HTML page about it.
    qint64 unsatisfiedTotal = -1;
    if (status == 416 && HttpParse::unsatisfiedRange(header, &unsatisfiedTotal)
        && unsatisfiedTotal == 0) {
        Header_OK = true;
        Txt_Recu = header;
        File_Size = 0;
        m_ranges = true;
        if (deriveProjectName())
            succeed();
        return;
    }

    Header_OK = true;
    File_Size = 0;
    Txt_Recu = header;

    // A redirection is followed whatever it carries: a body or none, a
    // Content-Type or none.
    if (isRedirection(status)) {
        followRedirection(header);
        return;
    }
    // What the server says instead of the file, told apart.
    // A proxy that forwards the request answers 407 itself.
    if (status == 407 && !m_winsock->proxy().isDirect()) {
        const bool sent = !m_winsock->proxyLines().isEmpty();
        failWithStatus(status, QStringLiteral("The proxy %1 %2 !").arg(m_winsock->proxy().name(),
                       sent ? QStringLiteral("refused the user name and password")
                            : QStringLiteral("asks for a user name and password")),
                       QStringLiteral(" Put them in the proxy's address: http://user:password@proxy:port."));
        return;
    }
    if (status == 401 || status == 407) {
        QByteArray user, password;
        const bool sent = splitLogin(Host_URL, &user, &password) != Host_URL;
        failWithStatus(status, QString::fromLatin1(sent ? MsgLoginRefused : MsgLoginWanted),
                       sent ? QString() : QStringLiteral(" Put them in the address: user:password@host/path."));
        return;
    }
    if (status == 403) {
        failWithStatus(status, QString::fromLatin1(MsgAccessRefused));
        return;
    }
    if (status == 404 || status == 410) {
        failWithStatus(status, QString::fromLatin1(MsgFileNotFound));
        return;
    }
    if (status == 429 || status == 503) {
        // A busy server that names a reasonable wait is asked again after it,
        // a few times at most; the address is not refused for a busy moment.
        const qint64 wait = HttpParse::retryAfter(header, QDateTime::currentDateTimeUtc());
        if (wait >= 0 && wait <= TransferSlot::MaxServerWait && m_serverWaits < MaxServerWaits) {
            ++m_serverWaits;
            closeProbe();
            m_serverWaitTimer->start(int(std::max<qint64>(wait, 1)) * 1000);
            emit serverBusy(int(wait));
            return;
        }
        failWithStatus(status, QString::fromLatin1(MsgServerBusy),
                       wait >= 0 ? QStringLiteral(" It asks to wait %1 seconds.").arg(wait) : QString());
        return;
    }
    // A server may send no Content-Type at all; a web page is not the file.
    if (HttpParse::headerValue(header, "Content-Type").toUpper().contains("TEXT/HTML")) {
        m_webPage = true;
        fail(QString::fromLatin1(MsgFileNotFound)
             + QStringLiteral("\r\nThe address leads to a web page (text/html), not to a file."));
        return;
    }
    // Only the file itself will do: 206 for the range asked, or 200 from a
    // server without ranges. Anything else (416, 500...) is not the file.
    if (status != 200 && status != 206) {
        failWithStatus(status, QString::fromLatin1(MsgFileNotFound));
        return;
    }

    qint64 size = 0;
    const bool chunked = HttpParse::headerValue(header, "Transfer-Encoding").toLower().contains("chunked");
    if (status == 206 && HttpParse::hasHeader(header, "Content-Range")) {
        // The file's size is the range's total: a server may send less than
        // the open range asked for (it caps each answer), so the length of
        // this answer says nothing about the file. A total of "*" is a size
        // the server does not know.
        HttpParse::ContentRange range;
        if (!HttpParse::contentRange(header, &range) || range.first != 0) {
            fail(QString::fromLatin1(MsgUnableHighSpeed));
            return;
        }
        size = range.total >= 0 ? range.total : PackPlan::UnknownSize;
    } else if (chunked || !HttpParse::hasHeader(header, "Content-Length")) {
        // Made as it is sent (chunked), or ended by closing the connection:
        // the file is fetched as one stream and its size learnt at its end.
        size = PackPlan::UnknownSize;
    } else {
        bool ok = false;
        size = HttpParse::contentLength(header, &ok);
        if (!ok) {
            fail(QString::fromLatin1(MsgUnableHighSpeed));
            return;
        }
    }
    File_Size = size;
    // Without a size there are no packs to ask ranges of.
    m_ranges = status == 206 && size != PackPlan::UnknownSize;
    if (!deriveProjectName())
        return;
    succeed();
}

void UrlProbe::ftpData(const QByteArray &chunk)
{
    m_buffer += chunk;
    // Replies are judged a whole line at a time, whatever the chunking.
    const QByteArray lines = FtpParse::takeCompleteLines(m_buffer);
    if (lines.isEmpty())
        return;

    QByteArray sizeText;
    if (FtpParse::findSizeReply(lines, &sizeText)) {
        Timer_Test_FTP->stop();
        sendQuit();
        bool ok = false;
        const qint64 size = FtpParse::sizeValue(sizeText, &ok);
        if (!ok) {
            fail(QString::fromLatin1(MsgUnableHighSpeed));
            return;
        }
        File_Size = size;
        if (!deriveProjectName())
            return;
        succeed();
        return;
    }
    if (FtpParse::containsErrorCode(lines)) {
        Timer_Test_FTP->stop();
        sendQuit();
        fail(QString::fromLatin1(MsgFtpError));
    }
    // Otherwise a greeting or another reply: wait for the next one.
}

void UrlProbe::followRedirection(const QByteArray &header)
{
    closeProbe();
    if (m_redirections >= MaxRedirections) {
        fail(QString::fromLatin1(MsgUnableHighSpeed)
             + QStringLiteral("\r\nMore than %1 redirections in a row.").arg(MaxRedirections));
        return;
    }
    // The new probe resolves dot segments and encodes the result like any
    // typed address; the scheme put back on a relative location keeps a host
    // whose name begins with "ftp" from being taken for an FTP address.
    const QString location = QString::fromUtf8(HttpParse::headerValue(header, "Location"));
    const QString target = resolveLocation(Host_URL, Path_URL, location,
                                            httpsLink ? QStringLiteral("https") : QStringLiteral("http"));
    if (target.isEmpty()) {
        fail(QString::fromLatin1(MsgUnableHighSpeed) + QStringLiteral("\r\nThe server answered \"%1\" without a usable Location.")
                                                         .arg(statusLine(header)));
        return;
    }
    ++m_redirections;
    Redirection = true;
    m_txtUrl = target;
    emit urlTextChanged(m_txtUrl);
    // The new probe starts once this socket event has been handled.
    QTimer::singleShot(0, this, [this]() {
        if (m_running)
            runProbe();
    });
}

bool UrlProbe::deriveProjectName()
{
    // The server's name for the file comes first; either way nothing of it
    // may point outside the folders it is written in.
    File_URL = safeFileName(m_serverName);
    if (File_URL.isEmpty())
        File_URL = fileNameOf(m_txtUrl);
    const QString base = baseNameOf(File_URL);
    // The base name becomes a folder under projects/: it must stay inside it.
    if (!isSafeName(base) || !isSafeName(File_URL)) {
        fail(QString::fromLatin1(MsgFileNotFound));
        return false;
    }
    Project_Name = projectNameFor(base, ProgramFolder::projectsDir(),
                                  QTime::currentTime().msecsSinceStartOfDay() / 1000.0);
    return true;
}

QString UrlProbe::projectNameFor(const QString &baseName, const QString &projectsDir,
                                 double secondsSinceMidnight)
{
    QString dir = projectsDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    if (QFileInfo::exists(dir + baseName))
        return baseName + QLatin1Char('_') + QString::number(secondsSinceMidnight, 'g', 7);
    return baseName;
}

void UrlProbe::sendQuit()
{
    if (m_winsock->State() == Winsock::sckClosed)
        return;
    m_winsock->SendData(QByteArray("QUIT") + kCrLf);
    // The socket is closed right after: hand the command to the system now.
    if (QTcpSocket *s = m_winsock->socket())
        s->flush();
}

void UrlProbe::keepAnswer(const QString &url)
{
    // The answer's body is the file's first bytes (206), or the whole file
    // from a server without ranges (200 with its length): either way what
    // slot 1 would ask for first. An answer without a length, or the
    // announcement of an empty file, has nothing to hand on.
    if (Test_Link_FTP || File_Size <= 0 || !m_winsock || m_winsock->State() != Winsock::sckConnected)
        return;
    WarmConnections::keepAnswer(url, *m_winsock, m_buffer,
                                (m_ranges ? std::min(FirstAnswerBytes, File_Size) : File_Size) - 1, m_ranges);
}

void UrlProbe::closeProbe()
{
    m_active = false;
    m_serverWaitTimer->stop();
    Timer_Timeout->stop();
    Timer_Test_FTP->stop();
    Ferme_Connect(*m_winsock);
}

void UrlProbe::failWithStatus(int status, const QString &text, const QString &more)
{
    m_failureStatus = std::max(status, 0);
    fail(text + QStringLiteral("\r\nThe server answered \"%1\".").arg(statusLine(Txt_Recu)) + more);
}

void UrlProbe::fail(const QString &text)
{
    closeProbe();
    m_running = false;
    emit failed(QString::fromLatin1(ErrorTitle), text);
    emit finished();
}

void UrlProbe::succeed()
{
    ProbeResult r;
    r.ftp = Test_Link_FTP;
    r.fileSize = File_Size;
    r.projectName = Project_Name;
    r.url = withoutLogin(m_txtUrl, &r.login);
    r.askedUrl = m_firstUrl;
    if (sameServer(r.url, r.askedUrl))
        r.headers = m_headers;
    r.fileName = File_URL;
    // FTP restarts at any offset (REST), so packs always work there.
    r.rangesSupported = Test_Link_FTP || m_ranges;
    r.packSize = r.packSizeFor(0);
    r.etag = m_etag;
    r.lastModified = m_lastModified;
    keepAnswer(r.url);
    closeProbe();
    m_running = false;
    emit succeeded(r);
    emit finished();
}
