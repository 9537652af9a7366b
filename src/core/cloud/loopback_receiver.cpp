/*
 * Waits on a loopback TCP listener for the browser's OAuth redirect and takes the authorization
 * code from it, using blocking socket calls only. wait_for_code polls the listener in short slices
 * so that the cancel flag and the deadline are seen between them. It reads each accepted socket
 * with read_request, which parses only the request line, and answers every peer through respond
 * before going on.
 */
#include "core/cloud/loopback_receiver.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace kestrin {

namespace {

// A browser sends its request at once; a peer that trickles or sends a
// mountain of bytes is dropped rather than allowed to hold the flow.
constexpr int REQUEST_READ_MS = 5000;
constexpr qsizetype REQUEST_MAX_BYTES = 16 * 1024;
// How often the wait looks at the cancel flag.
constexpr int POLL_MS = 100;

struct Request {
  QString method;
  QString path;
  QUrlQuery query;
};

// Gathers bytes up to the blank line that ends the headers, with CRLF or a bare LF, then parses
// only the request line; it gives nothing on a time-out, an oversized request or a closed socket.
// The read gets at most 5 s and never more than the overall deadline has left: with 2 s left it
// gets 2000 ms.
std::optional<Request> read_request(QTcpSocket &socket, const QDeadlineTimer &overall) {
  QByteArray data;
  QDeadlineTimer deadline(std::min<qint64>(REQUEST_READ_MS, std::max<qint64>(overall.remainingTime(), 0)));
  while (!data.contains("\r\n\r\n") && !data.contains("\n\n")) {
    if (data.size() > REQUEST_MAX_BYTES || deadline.hasExpired()) return std::nullopt;
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      return std::nullopt;
    }
    data += socket.readAll();
  }
  const qsizetype eol = data.indexOf('\n');
  const QList<QByteArray> parts = data.left(eol).trimmed().split(' ');
  // A request line such as "GET /?code=abc&state=xyz HTTP/1.1" splits into exactly three parts;
  // any other shape is refused.
  if (parts.size() != 3 || !parts[2].startsWith("HTTP/")) return std::nullopt;
  // The request target is only a path and query, so a fixed origin is put in front of it for QUrl
  // to parse; that host plays no further part.
  const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(parts[1]));
  if (!url.isValid()) return std::nullopt;
  return Request{QString::fromLatin1(parts[0]), url.path(), QUrlQuery(url)};
}

// Every answer closes the connection. The write gets up to 1 s to drain and the disconnect up to
// 0.5 s, so a slow peer cannot stall the wait for long.
void respond(QTcpSocket &socket, int status, const char *reason, const QString &text) {
  const QByteArray body = text.toUtf8();
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  head += "Content-Type: text/plain; charset=utf-8\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  socket.write(head + body);
  socket.waitForBytesWritten(1000);
  socket.disconnectFromHost();
  if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(500);
}

// An OAuth error code comes from outside: keep only the characters such codes
// are made of, so the failure text cannot be stuffed with anything else.
QString clean_error_code(const QString &code) {
  static const QRegularExpression bad(QStringLiteral("[^A-Za-z0-9_.-]"));
  // Truncated to 64 characters before filtering, so "access_denied<x>" becomes "access_deniedx"; a
  // code with nothing left becomes "unknown_error".
  QString c = code.left(64);
  c.remove(bad);
  return c.isEmpty() ? QStringLiteral("unknown_error") : c;
}

}  // namespace

LoopbackReceiver::LoopbackReceiver() : server_(std::make_unique<QTcpServer>()) {
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw SignInError("cannot open the sign-in redirect listener on 127.0.0.1: " +
                      server_->errorString().toStdString());
  }
}

LoopbackReceiver::~LoopbackReceiver() {
  close();
}

quint16 LoopbackReceiver::port() const {
  return server_->serverPort();
}

QString LoopbackReceiver::redirect_uri() const {
  return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void LoopbackReceiver::close() {
  if (server_->isListening()) server_->close();
}

QString LoopbackReceiver::wait_for_code(const QString &state, std::chrono::milliseconds timeout,
                                        const std::atomic_bool *cancel) {
  const QDeadlineTimer deadline(timeout);
  while (true) {
    if (cancel != nullptr && cancel->load()) throw SignInError("Google sign-in cancelled");
    if (deadline.hasExpired()) {
      throw SignInError(QStringLiteral("Google sign-in timed out: no redirect from the browser within %1 s")
                            .arg(static_cast<double>(timeout.count()) / 1000.0)
                            .toStdString());
    }
    // Waits at most 100 ms at a time, so a cancel is noticed within about that. Near the deadline
    // the slice shrinks: with 40 ms left it waits 40 ms.
    const int wait_ms = static_cast<int>(std::min<qint64>(POLL_MS, std::max<qint64>(deadline.remainingTime(), 0)));
    if (!server_->waitForNewConnection(wait_ms)) continue;

    // Drains every connection already pending before polling again; each socket is owned here and
    // freed at the end of its turn.
    while (QTcpSocket *raw = server_->nextPendingConnection()) {
      const std::unique_ptr<QTcpSocket> socket(raw);
      const std::optional<Request> req = read_request(*socket, deadline);
      if (!req) {
        socket->abort();
        continue;
      }
      if (req->method != QLatin1String("GET") || req->path != QLatin1String("/")) {
        respond(*socket, 404, "Not Found", QStringLiteral("Not Found"));
        continue;
      }
      const QString got_state = req->query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
      // Because of the empty test, a redirect without a state never matches, even if the expected
      // state is itself empty.
      if (got_state.isEmpty() || got_state != state) {
        // Not the answer to our request (a stale tab, or a forged link): refuse it
        // and keep waiting for the real one.
        respond(*socket, 400, "Bad Request", QStringLiteral("Yêu cầu đăng nhập không hợp lệ."));
        continue;
      }
      if (req->query.hasQueryItem(QStringLiteral("error"))) {
        const QString code = clean_error_code(req->query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded));
        respond(*socket, 200, "OK", QStringLiteral("Đăng nhập Kestrin không thành công. Bạn có thể đóng tab này."));
        // Closes the listener before throwing, so no further redirect is accepted after the
        // failure page.
        close();
        throw SignInError("Google sign-in refused: " + code.toStdString());
      }
      const QString code = req->query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
      if (code.isEmpty()) {
        respond(*socket, 400, "Bad Request", QStringLiteral("Yêu cầu đăng nhập không hợp lệ."));
        continue;
      }
      respond(*socket, 200, "OK", SIGNIN_SUCCESS_PAGE);
      close();
      return code;
    }
  }
}

}  // namespace kestrin
