#pragma once

#include "core/selection/selection_files.h"

#include <vector>

namespace kestrin::test {

// The straightforward search the engine's single walk replaces: the whole
// tree walked again for every link. Kept for comparison only (same matches,
// same order) in the tests and the benchmark.
inline std::vector<selection::CopyMatch> find_copy_matches_per_link(const QString &album_folder,
                                                                    const QStringList &links,
                                                                    const selection::NameMap &names) {
  std::vector<selection::CopyMatch> matches;
  for (const QString &link : links) {
    const auto name = names.name_of(link);
    if (!name) continue;
    const QString wanted = selection::base_name(*name);
    selection::walk_files(selection::search_root(album_folder),
                          [&](const selection::NativePath &folder, const selection::NativePath &file) {
                            if (selection::base_name(selection::display_path(file)) != wanted) return;
                            matches.push_back({folder / file, file});
                          });
  }
  return matches;
}

}  // namespace kestrin::test
