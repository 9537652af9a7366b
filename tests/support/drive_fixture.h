#pragma once

#include "cloud_emulator.h"
#include "core/cloud/access_token_source.h"
#include "core/cloud/drive_service.h"

#include <QString>

#include <memory>
#include <string>

namespace kestrin::test {

// A Drive configuration pointing at the emulator with a token of its own:
// every client made from it shares one token source, which mints a new
// token whenever the held one is refused or stale. `clock` (null: the system
// clock) takes the waits between tries, so a test with a ManualClock never
// sleeps.
inline DriveConfig emulator_drive_config(emulator::CloudEmulator &emu, HttpTimeouts timeouts = {},
                                         Clock *clock = nullptr) {
  DriveConfig config;
  config.api_base = QString::fromStdString(emu.drive_api());
  config.upload_base = QString::fromStdString(emu.drive_upload_api());
  config.web_host = QString::fromStdString(emu.drive_web_host());
  config.timeouts = timeouts;
  config.clock = clock;
  config.tokens = std::make_shared<SharedAccessToken>(
      [&emu](const QString &) {
        GoogleCredentials creds;
        creds.token = QString::fromStdString(emu.mint_access_token());
        return creds;
      },
      clock != nullptr ? *clock : system_clock());
  return config;
}

// The emulator's file id in a download or thumbnail link.
inline std::string id_of_link(const QString &link) {
  const qsizetype start = link.indexOf(QStringLiteral("id=")) + 3;
  const qsizetype end = link.indexOf(QLatin1Char('&'), start);
  return link.mid(start, end < 0 ? -1 : end - start).toStdString();
}

}  // namespace kestrin::test
