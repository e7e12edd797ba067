#pragma once
// The documents of an OCI image layout holding one image of one layer: the
// image configuration, the manifest, the index and the layout marker, plus
// the older archive manifest ("manifest.json") that some image loaders read
// in place of the index. Each is compact JSON with its keys in a fixed order,
// so the same inputs give the same bytes and the same digests.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace sitepack {

// A blob by its digest and size.
struct BlobDescriptor {
    platform::Sha256Digest digest{};
    std::uint64_t size = 0;
};

// What the image's configuration says about running the pod.
struct ContainerSettings {
    std::string_view entrypoint;  // "/sitepod"
    std::string_view user;        // "65534:65534": no one's account, not root
    std::uint16_t exposed_port = 0;
};

// "sha256:" followed by the digest's 64 lower-case hexadecimal digits.
std::string digest_text(const platform::Sha256Digest& digest);

// The blob's path inside the layout: "blobs/sha256/<hex digits>".
std::string blob_path(const platform::Sha256Digest& digest);

// An amd64 Linux configuration with the entrypoint, the user, the exposed
// TCP port and the one layer whose uncompressed digest is `layer_digest`.
// No creation time: nothing from the clock enters the image.
std::string image_config_json(const ContainerSettings& settings, const platform::Sha256Digest& layer_digest);

// The manifest naming the configuration and the one uncompressed layer.
std::string image_manifest_json(const BlobDescriptor& config, const BlobDescriptor& layer);

// The index naming the manifest, tagged `tag` ("sitepod:latest").
std::string image_index_json(const BlobDescriptor& manifest, std::string_view tag);

// The "oci-layout" file.
std::string_view oci_layout_json();

// The older archive manifest: the configuration and the layer by path, and
// the image's name and tag ("sitepod:latest").
std::string archive_manifest_json(const platform::Sha256Digest& config, const platform::Sha256Digest& layer,
                                  std::string_view repository_tag);

}  // namespace sitepack
