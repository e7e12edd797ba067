#pragma once
// A container image of a Linux pod in one file: an OCI image layout archived
// as a tar ("oci-layout", "index.json", "manifest.json" and the blobs under
// "blobs/sha256/"), whose one layer holds the pod at "/sitepod" and nothing
// else. The same pod and settings give the same bytes on every run.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace sitepack {

// Where the pod lies inside the image, and the user it runs as there: no
// one's account, not root.
inline constexpr std::string_view kContainerEntrypoint = "/sitepod";
inline constexpr std::string_view kContainerUser = "65534:65534";
// The image's name and tag, in the layout's index and in the older archive
// manifest; loaders name the loaded image after it.
inline constexpr std::string_view kContainerImageName = "sitepod:latest";

// Writes the image of the pod file `pod_path`, exposing `port`, as
// `archive_path`. The archive is written under a temporary name beside it
// and put in place only when complete, so a failed run leaves an earlier
// archive as it was. Fails with the file-open errors, ReadFailed,
// WriteFailed, AccessDenied (an archive that may not be replaced),
// OutOfMemory, or FileTooBig (a pod too large for a tar entry).
Status write_image_archive(std::string_view pod_path, std::uint16_t port, std::string_view archive_path);

}  // namespace sitepack
