#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

class QTcpServer;

namespace kestrin {

// The sign-in ended without an authorization code. The text names the cause
// in the words the sign-in screen sorts by: "timed out", the OAuth error code
// ("access_denied"), or "cancelled".
class SignInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exact text the browser tab shows after a completed redirect.
inline const QString SIGNIN_SUCCESS_PAGE = QStringLiteral("Đăng nhập Kestrin thành công. Bạn có thể đóng tab này.");

// The redirect listener of the installed-application flow (RFC 8252): bound to
// 127.0.0.1 on a port the system chooses, open only while the flow waits.
// Only the redirect path "/" is served; anything else gets 404. Blocking and
// used on one thread, so it needs no event loop.
class LoopbackReceiver final {
 public:
  // Throws SignInError when no port can be opened.
  LoopbackReceiver();
  ~LoopbackReceiver();
  Q_DISABLE_COPY_MOVE(LoopbackReceiver)

  // "http://127.0.0.1:<port>/"
  QString redirect_uri() const;
  quint16 port() const;

  // Waits for the browser's redirect whose `state` equals `state` and returns
  // its authorization code. A redirect with a missing or different `state` is
  // answered 400 and the wait goes on. A redirect carrying an OAuth error
  // ends the wait with a SignInError naming it; so do the time-out and
  // `cancel` turning true.
  QString wait_for_code(const QString &state, std::chrono::milliseconds timeout,
                        const std::atomic_bool *cancel = nullptr);

  // Stops listening; also done by the destructor.
  void close();

 private:
  std::unique_ptr<QTcpServer> server_;
};

}  // namespace kestrin
