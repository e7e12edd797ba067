/*
 * Builds the image layout's JSON documents by plain string concatenation, with keys in a fixed
 * order and inserted values taken verbatim. Digests appear either as "sha256:"-prefixed text in
 * descriptors or as blob paths in the archive manifest, both from the same lower-case hex
 * rendering. Descriptors are built by open_descriptor and closed by each caller, so extra members
 * can be appended.
 */
#include "container/oci_layout.h"

#include "base/number_format.h"

namespace sitepack {
namespace {

constexpr std::string_view kConfigMediaType = "application/vnd.oci.image.config.v1+json";
constexpr std::string_view kManifestMediaType = "application/vnd.oci.image.manifest.v1+json";
constexpr std::string_view kIndexMediaType = "application/vnd.oci.image.index.v1+json";
// The layer's type carries no compression suffix, which matches the uncompressed tar layer.
constexpr std::string_view kLayerMediaType = "application/vnd.oci.image.layer.v1.tar";

std::string hex_digits(const platform::Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    // The high nibble comes first: a byte 0xA7 gives "a7", so the 32-byte digest yields 64
    // characters.
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// {"mediaType":...,"digest":...,"size":...} without the closing brace, so
// that a caller may add members.
std::string open_descriptor(std::string_view media_type, const BlobDescriptor& blob) {
    // The descriptor is left open so image_index_json can add an annotations member before the
    // closing brace; every caller supplies that brace.
    std::string text = "{\"mediaType\":\"";
    text += media_type;
    text += "\",\"digest\":\"";
    text += digest_text(blob.digest);
    text += "\",\"size\":";
    text += format_decimal(blob.size).view();
    return text;
}

}  // namespace

std::string digest_text(const platform::Sha256Digest& digest) { return "sha256:" + hex_digits(digest); }

std::string blob_path(const platform::Sha256Digest& digest) { return "blobs/sha256/" + hex_digits(digest); }

std::string image_config_json(const ContainerSettings& settings, const platform::Sha256Digest& layer_digest) {
    std::string text = "{\"architecture\":\"amd64\",\"os\":\"linux\",\"config\":{\"User\":\"";
    text += settings.user;
    text += "\",\"ExposedPorts\":{\"";
    // For example, port 8080 yields "ExposedPorts":{"8080/tcp":{}}; the entrypoint goes in as a
    // one-element array.
    text += format_decimal(settings.exposed_port).view();
    text += "/tcp\":{}},\"Entrypoint\":[\"";
    text += settings.entrypoint;
    text += "\"]},\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"";
    text += digest_text(layer_digest);
    text += "\"]}}";
    return text;
}

std::string image_manifest_json(const BlobDescriptor& config, const BlobDescriptor& layer) {
    std::string text = "{\"schemaVersion\":2,\"mediaType\":\"";
    text += kManifestMediaType;
    text += "\",\"config\":";
    text += open_descriptor(kConfigMediaType, config);
    // Each open descriptor is closed here: "}" after the configuration, and "}]" ending the layers
    // array.
    text += "},\"layers\":[";
    text += open_descriptor(kLayerMediaType, layer);
    text += "}]}";
    return text;
}

std::string image_index_json(const BlobDescriptor& manifest, std::string_view tag) {
    std::string text = "{\"schemaVersion\":2,\"mediaType\":\"";
    text += kIndexMediaType;
    text += "\",\"manifests\":[";
    text += open_descriptor(kManifestMediaType, manifest);
    // The ref-name annotation carries the tag, for example "sitepod:latest", which names the image
    // on loading.
    text += ",\"annotations\":{\"org.opencontainers.image.ref.name\":\"";
    text += tag;
    text += "\"}}]}";
    return text;
}

std::string_view oci_layout_json() { return "{\"imageLayoutVersion\":\"1.0.0\"}"; }

std::string archive_manifest_json(const platform::Sha256Digest& config, const platform::Sha256Digest& layer,
                                  std::string_view repository_tag) {
    // Unlike the index, this manifest names blobs by their path in the archive rather than by
    // digest text, inside a one-element array.
    std::string text = "[{\"Config\":\"";
    text += blob_path(config);
    text += "\",\"RepoTags\":[\"";
    text += repository_tag;
    text += "\"],\"Layers\":[\"";
    text += blob_path(layer);
    text += "\"]}]";
    return text;
}

}  // namespace sitepack
