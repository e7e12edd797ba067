/*
 * Builds a reproducible OCI image archive around a pod file without ever holding the layer in
 * memory. A first pass streams the layer tar through SHA-256 to get its digest. The configuration,
 * manifest and index are then built in turn, each naming the digest of the one before. A second
 * pass streams the same layer into the archive, which is written to a temporary file and renamed
 * into place only when complete. The pod must keep its size between the two passes.
 */
#include "container/image_archive.h"

#include <string>
#include <vector>

#include "container/oci_layout.h"
#include "container/tar_stream.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace sitepack {
namespace {

using platform::FileHandle;
using platform::Sha256Digest;
using platform::Sha256Hasher;

// The pod's name inside the layer: "/sitepod" once unpacked.
constexpr std::string_view kPodEntryName = kContainerEntrypoint.substr(1);
// The pod is copied in pieces of 256 KiB rather than loaded whole.
constexpr std::size_t kCopyPiece = 256u << 10;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Streams the layer (a tar of the pod alone) into `sink`, reading the pod
// file from its start. The pod must still be `pod_size` bytes long.
Status stream_layer(std::string_view pod_path, std::uint64_t pod_size, const ByteSink& sink) {
    // The pod is opened afresh on each call, so each stream starts at its first byte. If the file
    // grew after it was sized, add_contents refuses the excess with Unexpected; if it shrank,
    // finish refuses the short entry the same way.
    const FileHandle pod = TRY(platform::open_file_for_reading(pod_path));
    TarStream layer(sink);
    // Mode 0755 makes the pod executable inside the container; the entry name carries no leading
    // slash.
    TRY(layer.begin_entry({kPodEntryName, TarEntryType::File, 0755, pod_size}));
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (;;) {
        const std::size_t count = TRY(platform::read_some(pod, piece));
        if (count == 0) break;
        TRY(layer.add_contents(std::span(piece).first(count)));
    }
    return layer.finish();
}

// Everything the archive holds but the layer's bytes, which are streamed.
struct ImageDocuments {
    BlobDescriptor layer;
    std::string config;
    BlobDescriptor config_blob;
    std::string manifest;
    BlobDescriptor manifest_blob;
    std::string index;
    std::string archive_manifest;
};

// Order matters: the manifest names the configuration's digest and the index names the manifest's,
// so each document is built and hashed before the next.
Result<ImageDocuments> image_documents(std::string_view pod_path, std::uint64_t pod_size, std::uint16_t port) {
    ImageDocuments documents;
    Sha256Hasher layer_hash = TRY(Sha256Hasher::start());
    TRY(stream_layer(pod_path, pod_size, [&](std::span<const std::uint8_t> bytes) { return layer_hash.add(bytes); }));
    // The size is computed rather than counted: single_file_archive_size gives exactly the bytes
    // stream_layer emits, namely header, contents, padding and the two closing blocks.
    documents.layer = {TRY(layer_hash.finish()), single_file_archive_size(pod_size)};

    // The layer is stored uncompressed, so its blob digest also serves as the configuration's
    // diff_id.
    documents.config = image_config_json({kContainerEntrypoint, kContainerUser, port}, documents.layer.digest);
    documents.config_blob = {TRY(platform::sha256(bytes_of(documents.config))), documents.config.size()};
    documents.manifest = image_manifest_json(documents.config_blob, documents.layer);
    documents.manifest_blob = {TRY(platform::sha256(bytes_of(documents.manifest))), documents.manifest.size()};
    documents.index = image_index_json(documents.manifest_blob, kContainerImageName);
    documents.archive_manifest =
        archive_manifest_json(documents.config_blob.digest, documents.layer.digest, kContainerImageName);
    return documents;
}

// The archive, entries in a fixed order: the layout marker, the index, the
// older manifest, the blob folders, then the layer, configuration and
// manifest blobs.
Status write_archive(const FileHandle& output, const ImageDocuments& documents, std::string_view pod_path,
                     std::uint64_t pod_size) {
    // This is the offset of the next output byte; each piece the tar stream hands over is written
    // there and the offset advances, so the file fills front to back.
    std::uint64_t written = 0;
    TarStream archive([&](std::span<const std::uint8_t> bytes) -> Status {
        TRY(platform::write_at(output, written, bytes));
        written += bytes.size();
        return Status::success();
    });
    TRY(archive.add_file("oci-layout", 0644, bytes_of(oci_layout_json())));
    TRY(archive.add_file("index.json", 0644, bytes_of(documents.index)));
    TRY(archive.add_file("manifest.json", 0644, bytes_of(documents.archive_manifest)));
    // Folder entries come before the blobs inside them.
    TRY(archive.add_directory("blobs/"));
    TRY(archive.add_directory("blobs/sha256/"));
    const std::string layer_path = blob_path(documents.layer.digest);
    // The whole inner tar becomes the contents of this one entry. Its announced size must equal
    // what stream_layer emits, or the outer stream refuses with Unexpected.
    TRY(archive.begin_entry({layer_path, TarEntryType::File, 0644, documents.layer.size}));
    TRY(stream_layer(pod_path, pod_size,
                     [&](std::span<const std::uint8_t> bytes) { return archive.add_contents(bytes); }));
    TRY(archive.add_file(blob_path(documents.config_blob.digest), 0644, bytes_of(documents.config)));
    TRY(archive.add_file(blob_path(documents.manifest_blob.digest), 0644, bytes_of(documents.manifest)));
    return archive.finish();
}

std::string temporary_name(std::string_view archive_path) {
    std::string name(archive_path);
    name += '.';
    // For example, "image.tar" in process 4242 gives "image.tar.4242.tmp"; the process id keeps
    // concurrent runs from sharing a temporary file.
    name += std::to_string(platform::current_process_id());
    name += ".tmp";
    return name;
}

}  // namespace

Status write_image_archive(std::string_view pod_path, std::uint16_t port, std::string_view archive_path) {
    std::uint64_t pod_size = 0;
    {
        // The block closes this handle once the size is known, and each pass reopens the pod.
        const FileHandle pod = TRY(platform::open_file_for_reading(pod_path));
        pod_size = TRY(platform::file_size(pod));
    }
    // The first pass over the pod computes every digest; nothing is written until all documents
    // are ready.
    const ImageDocuments documents = TRY(image_documents(pod_path, pod_size, port));

    const std::string temporary = temporary_name(archive_path);
    Result<FileHandle> created = platform::create_new_file(temporary);
    if (!created && created.error() == ErrorCode::PathAlreadyExists) {
        // Debris of an earlier process with the same id.
        platform::remove_file(temporary);
        // There is one retry only: a second failure of any kind is returned below.
        created = platform::create_new_file(temporary);
    }
    if (!created) return created.error();
    FileHandle output = std::move(*created);
    Status written = write_archive(output, documents, pod_path, pod_size);
    // The file is flushed only when writing succeeded and closed either way; a close error is
    // reported only when nothing earlier failed.
    if (written) written = platform::flush_file(output);
    const Status closed = platform::close_file(output);
    if (written && !closed) written = closed;
    if (written) written = platform::replace_file(temporary, archive_path);
    // On any failure the partial temporary file is removed, and archive_path is left untouched.
    if (!written) platform::remove_file(temporary);
    return written;
}

}  // namespace sitepack
