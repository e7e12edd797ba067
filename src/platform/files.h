#pragma once
// Whole files by path: the running executable, the output executable.
// (Filled in with executable rewriting.)

namespace sitepack::platform {}
