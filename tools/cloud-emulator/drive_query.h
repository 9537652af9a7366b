#pragma once

// The parts of Drive's search language and field masks the application uses.
#include "cloud_emulator.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin::emulator {

// A files.list query: terms joined by "and". Supported terms:
//   name = '..', name != '..', name contains '..', mimeType = '..',
//   mimeType != '..', trashed = true|false, '<id>' in parents,
//   appProperties has { key='..' and value='..' }
// String literals take \' and \\ escapes. Anything else is rejected with
// std::invalid_argument, as Drive answers "Invalid Value".
class DriveQuery final {
 public:
  static DriveQuery parse(const std::string &q);
  bool matches(const DriveFileInfo &file) const;

 private:
  struct Term {
    std::string field;  // name, mimeType, trashed, parents, appProperties
    std::string op;     // =, !=, contains, in, has
    std::string value;
    std::string key{};  // of appProperties has { key=.. and value=.. }
  };
  std::vector<Term> terms_;
};

// Keeps only the members a field mask names ("nextPageToken, files(id, name)");
// "*" keeps everything. Throws std::invalid_argument on a malformed mask.
nlohmann::ordered_json apply_fields(const nlohmann::ordered_json &value, const std::string &fields);

}  // namespace kestrin::emulator
