#pragma once
// The operating-system operations the program needs, named for what it needs
// of them. Each has one implementation under platform/win32 (the Windows
// product) and one under platform/posix (the native Linux product). Nothing
// above src/platform includes a system header.

#include "platform/process.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/sockets.h"
