#pragma once

#include "cloud_emulator.h"
#include "core/cloud/drive_service.h"

#include <QString>

#include <string>

namespace kestrin::test {

// A Drive configuration pointing at the emulator with a credential of its own.
inline DriveConfig emulator_drive_config(emulator::CloudEmulator &emu, HttpTimeouts timeouts = {}) {
  DriveConfig config;
  config.api_base = QString::fromStdString(emu.drive_api());
  config.upload_base = QString::fromStdString(emu.drive_upload_api());
  config.web_host = QString::fromStdString(emu.drive_web_host());
  config.timeouts = timeouts;
  const QString token = QString::fromStdString(emu.mint_access_token());
  config.credentials = [token] {
    GoogleCredentials creds;
    creds.token = token;
    return creds;
  };
  return config;
}

// The emulator's file id in a download or thumbnail link.
inline std::string id_of_link(const QString &link) {
  const qsizetype start = link.indexOf(QStringLiteral("id=")) + 3;
  const qsizetype end = link.indexOf(QLatin1Char('&'), start);
  return link.mid(start, end < 0 ? -1 : end - start).toStdString();
}

}  // namespace kestrin::test
