// kestrin-cloud-emulator: the local stand-in for Google and the gallery
// backend, for the sandbox and manual runs.
#include "cloud_emulator.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Written only by on_signal and polled by main's wait loop; a volatile std::sig_atomic_t is the
// type a signal handler may set.
volatile std::sig_atomic_t g_stop = 0;

// Does nothing but raise the flag, so the real shutdown (emulator.stop) runs on the main thread
// once the wait loop sees it.
void on_signal(int) { g_stop = 1; }

// Reads the file in binary. A missing or unreadable file throws, and main's outer try turns that
// into exit status 1.
std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void usage() {
  std::cerr << "usage: kestrin-cloud-emulator [--port N] [--data DIR] [--secret S] [--client-id ID]\n"
               "                              [--client-secret S] [--email E] [--consent ask|allow|deny]\n"
               "                              [--offer-version V [--offer-installer FILE]] [--print-env]\n";
}

}  // namespace

// Exit status 2 means bad arguments, 1 means the emulator or a file failed, and 0 means a signal
// ended a normal run.
int main(int argc, char **argv) {
  kestrin::emulator::EmulatorOptions options;
  options.port = 8790;
  std::string client_id = "kestrin-sandbox.apps.googleusercontent.com";
  std::string client_secret = "sandbox-client-secret";
  // Only "allow" and "deny" are recognised later; any other value, misspellings included, falls
  // back to Consent::Ask.
  std::string consent = "ask";
  bool print_env = false;
  std::string offer_version;
  std::filesystem::path offer_installer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument. A flag given last with no value prints usage and exits with
    // 2 at once.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // std::stoi throws on a port such as "abc"; the catch below turns it into usage and exit 2.
    try {
      if (arg == "--port") options.port = std::stoi(next());
      else if (arg == "--data") options.data_dir = next();
      else if (arg == "--secret") options.api_secret = next();
      else if (arg == "--client-id") client_id = next();
      else if (arg == "--client-secret") client_secret = next();
      else if (arg == "--email") options.account_email = next();
      else if (arg == "--consent") consent = next();
      else if (arg == "--offer-version") offer_version = next();
      else if (arg == "--offer-installer") offer_installer = next();
      else if (arg == "--print-env") print_env = true;
      else {
        usage();
        return 2;
      }
    } catch (const std::exception &) {
      usage();
      return 2;
    }
  }
  try {
    kestrin::emulator::CloudEmulator emulator(options);
    emulator.register_client(client_id, client_secret);
    // The consent mode is set before start, so no request can see the default mode.
    emulator.set_consent(consent == "allow"  ? kestrin::emulator::Consent::Allow
                         : consent == "deny" ? kestrin::emulator::Consent::Deny
                                             : kestrin::emulator::Consent::Ask);
    // Handlers are installed before start, so a Ctrl+C or SIGTERM during the run only sets g_stop
    // and ends in the orderly stop below.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    emulator.start();
    if (!offer_version.empty()) {
      // An update to offer, so the sandbox shows the offer and can install it:
      // the given installer with the signature file the release tool wrote
      // beside it, or else the emulator's own signed one.
      std::string download_url = emulator.release_url("slow");
      if (!offer_installer.empty()) {
        std::filesystem::path sig = offer_installer;
        // The signature path is the installer path plus ".sig", e.g. out/Kestrin.AppImage becomes
        // out/Kestrin.AppImage.sig. A missing file of either kind throws and exits with 1.
        sig += ".sig";
        const std::string name = offer_installer.filename().string();
        emulator.publish_release(name, read_file(offer_installer), read_file(sig));
        // The URL carries the installer's bare file name, which the "published" route compares
        // with the name given to publish_release.
        download_url = emulator.release_url("published", name);
      }
      emulator.set_update_manifest({{"version", offer_version},
                                    {"download_url", download_url},
                                    {"changelog", {"Bản thử nghiệm từ máy giả lập"}},
                                    {"force_update", false}});
    }
    std::cout << "kestrin-cloud-emulator listening on " << emulator.base_url() << std::endl;
    if (print_env) {
      // The lines a sandbox sources to point Kestrin at this emulator. The
      // values are the emulator's own made-up test credentials.
      std::cout << "KESTRIN_API_BASE_URL=" << emulator.api_base_url() << "\n"
                << "KESTRIN_WEB_BASE_URL=" << emulator.web_base_url() << "\n"
                << "KESTRIN_APP_API_SECRET=" << emulator.api_secret() << "\n"
                << "KESTRIN_CLIENT_SECRET_B64=" << emulator.client_config_b64(client_id, client_secret) << "\n"
                << "KESTRIN_DRIVE_WEB_HOST=" << emulator.drive_web_host() << "\n"
                << "KESTRIN_VERSION_URL=" << emulator.version_url() << "\n"
                << "KESTRIN_UPDATE_PUBLIC_KEY=" << emulator.release_public_key() << "\n"
                << "KESTRIN_GOOGLE_AUTH_URI=" << emulator.auth_uri() << "\n"
                << "KESTRIN_GOOGLE_TOKEN_URI=" << emulator.token_uri() << "\n"
                << "KESTRIN_GOOGLE_USERINFO_URI=" << emulator.userinfo_uri() << "\n"
                << "KESTRIN_GOOGLE_DRIVE_API=" << emulator.drive_api() << "\n"
                << "KESTRIN_GOOGLE_DRIVE_UPLOAD_API=" << emulator.drive_upload_api() << std::endl;
    }
#if defined(_WIN32)
    // No pause(): wait in short sleeps for the console's Ctrl+C.
    while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
#else
    while (g_stop == 0) pause();
#endif
    // Reached only after a signal has set g_stop.
    emulator.stop();
  } catch (const std::exception &e) {
    std::cerr << "kestrin-cloud-emulator: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
