#pragma once

#include <QtGlobal>

// Which file-system calls this build uses. Where POSIX has them, a folder is
// listed with readdir, which tells an unreadable folder from an empty one
// without a stat per entry, and on Linux a folder's stamp (times, device,
// inode) lets the recount skip folders that did not change. Elsewhere
// (Windows) the generic code does without: std::filesystem lists, and every
// recount lists again. The CMake option KESTRIN_GENERIC_FS takes the generic
// code on Linux too, so that what Windows runs is built and tested here.
#if defined(Q_OS_UNIX) && !defined(KESTRIN_GENERIC_FS)
#define KESTRIN_POSIX_LISTING 1
#else
#define KESTRIN_POSIX_LISTING 0
#endif

#if defined(Q_OS_LINUX) && !defined(KESTRIN_GENERIC_FS)
#define KESTRIN_FOLDER_STAMPS 1
#else
#define KESTRIN_FOLDER_STAMPS 0
#endif
