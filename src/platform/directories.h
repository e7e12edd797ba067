#pragma once
// Directory walking: opening directories relative to their parent, enumerating
// entries, reading files and symbolic links relative to their directory.
// (Filled in with source collection.)

namespace sitepack::platform {}
