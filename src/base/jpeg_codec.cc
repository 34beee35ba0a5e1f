#include "base/jpeg_codec.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

std::atomic<bool> g_throw_fatal_errors{false};

// The library's message, raised in place of ending the process.
[[noreturn]] void throw_fatal_error(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  throw JPEGCodec::FatalError(message);
}

// The library's standard error manager, set to throw in kThrow mode.
jpeg_error_mgr* error_manager(jpeg_error_mgr* error) {
  jpeg_std_error(error);
  if (g_throw_fatal_errors.load(std::memory_order_relaxed))
    error->error_exit = throw_fatal_error;
  return error;
}

// The decoder's source: the library's manager followed by the whole input.
struct JpegMemorySource {
  jpeg_source_mgr pub;
  const unsigned char* data;
  uint32_t size;
  // Bytes handed to the library so far.
  uint32_t consumed;
};

// The encoder's destination: the library's manager followed by a buffer
// from malloc that doubles whenever it fills up.
struct JpegMemoryDestination {
  jpeg_destination_mgr pub;
  uint32_t size;
  // Bytes of JPEG data, set when the library finishes.
  uint32_t used;
  unsigned char* buffer;
};

// Fed to the library once the data is used up, so that every stream ends
// with an end-of-image marker.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

// Called by jpeg_read_header before the first read; nothing is buffered yet.
void init_source(j_decompress_ptr cinfo) {
  cinfo->src->bytes_in_buffer = 0;
}

// Called whenever the library has used up the bytes it was given. Hands it
// all the remaining data at once; past the end, warns "Premature end of JPEG
// file" and supplies an end-of-image marker. TRUE means data is available.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegMemorySource*>(cinfo->src);
  if (source->consumed < source->size) {
    source->pub.next_input_byte = source->data + source->consumed;
    source->pub.bytes_in_buffer = source->size - source->consumed;
    source->consumed = source->size;
  } else {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = sizeof(kEndOfImage);
  }
  return TRUE;
}

// Called to skip uninteresting data such as APPn markers; skipping past the
// end refills as above.
void skip_input_data(j_decompress_ptr cinfo, long count) {
  if (count <= 0)
    return;
  jpeg_source_mgr* source = cinfo->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    fill_input_buffer(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

// Called by jpeg_finish_decompress; the data belongs to the caller.
void term_source(j_decompress_ptr) {}

// Called by jpeg_start_compress: the whole buffer is free.
void init_destination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = destination->size;
}

// Called when the buffer is full (free_in_buffer is 0): doubles it. TRUE
// means room is available again.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  const uint32_t old_size = destination->size;
  const uint32_t new_size = old_size * 2;
  auto* grown =
      static_cast<unsigned char*>(realloc(destination->buffer, new_size));
  if (grown == nullptr)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  destination->buffer = grown;
  destination->pub.next_output_byte = grown + old_size;
  destination->pub.free_in_buffer = new_size - old_size;
  destination->size = new_size;
  return TRUE;
}

// Called by jpeg_finish_compress after the last bytes are written.
void term_destination(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
  destination->used = destination->size -
                      static_cast<uint32_t>(destination->pub.free_in_buffer);
}

}  // namespace

void JPEGCodec::set_fatal_errors(FatalErrors mode) {
  g_throw_fatal_errors.store(mode == FatalErrors::kThrow,
                             std::memory_order_relaxed);
}

Image<unsigned char> JPEGCodec::decompress(unsigned char* data,
                                           unsigned long size,
                                           ImageFormat format,
                                           int alignment) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = error_manager(&error);
  jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));

  // Released with the decompressor.
  struct DecompressGuard {
    jpeg_decompress_struct* cinfo;
    ~DecompressGuard() { jpeg_destroy_decompress(cinfo); }
  } guard{&cinfo};

  if (cinfo.src == nullptr) {
    cinfo.src = static_cast<jpeg_source_mgr*>(
        (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                  JPOOL_PERMANENT, sizeof(JpegMemorySource)));
  }
  auto* source = reinterpret_cast<JpegMemorySource*>(cinfo.src);
  source->pub.init_source = init_source;
  source->pub.fill_input_buffer = fill_input_buffer;
  source->pub.skip_input_data = skip_input_data;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = term_source;
  source->pub.next_input_byte = nullptr;
  source->pub.bytes_in_buffer = 0;
  source->data = data;
  source->size = static_cast<uint32_t>(size);
  source->consumed = 0;

  jpeg_read_header(&cinfo, TRUE);

  const ImageFormat effective =
      format == kImageFormatNative ? kImageFormatRGB : format;
  cinfo.out_color_space =
      effective == kImageFormatRGBA ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_start_decompress(&cinfo);

  Image<unsigned char> image;
  image.allocate(cinfo.output_width, cinfo.output_height, effective, alignment);

  if (effective == kImageFormatRGB || effective == kImageFormatRGBA) {
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = image.data +
                     static_cast<size_t>(cinfo.output_scanline) * image.stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
  } else if (effective == kImageFormatGray) {
    // The row starts one byte into its buffer. The library's SIMD colour
    // conversion writes a row that starts on 32 bytes (as the pool's rows
    // do) with non-temporal stores, which bypass the cache, and every row
    // would then be read back from memory for the gray conversion.
    const JDIMENSION row_bytes = cinfo.output_components * cinfo.output_width;
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, row_bytes + 1, 1);
    JSAMPROW row = buffer[0] + 1;
    while (cinfo.output_scanline < cinfo.output_height) {
      unsigned char* out =
          image.data +
          static_cast<size_t>(cinfo.output_scanline) * image.stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
      rgb_row_to_gray(row, 3, out, cinfo.output_width);
    }
  }

  jpeg_finish_decompress(&cinfo);
  return image;
}

void JPEGCodec::compress(Image<unsigned char>& image,
                         unsigned char** out_data,
                         unsigned long* out_size,
                         int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = error_manager(&error);
  jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));

  // Released with the compressor.
  struct CompressGuard {
    jpeg_compress_struct* cinfo;
    ~CompressGuard() { jpeg_destroy_compress(cinfo); }
  } guard{&cinfo};

  // Set once the destination owns the buffer, which it may move.
  JpegMemoryDestination* destination = nullptr;
  try {
    // A tenth of the raw size, at least 64 KiB.
    const int q =
        static_cast<int>(image.width * image.channels * image.height) / 10;
    const uint32_t initial =
        static_cast<uint32_t>(q) >= 65537 ? static_cast<uint32_t>(q) : 65536;
    *out_size = initial;
    *out_data = static_cast<unsigned char*>(malloc(initial));
    if (*out_data == nullptr)
      ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 11);

    if (cinfo.dest == nullptr) {
      cinfo.dest = static_cast<jpeg_destination_mgr*>((*cinfo.mem->alloc_small)(
          reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT,
          sizeof(JpegMemoryDestination)));
    }
    destination = reinterpret_cast<JpegMemoryDestination*>(cinfo.dest);
    destination->pub.init_destination = init_destination;
    destination->pub.empty_output_buffer = empty_output_buffer;
    destination->pub.term_destination = term_destination;
    destination->size = initial;
    destination->used = 0;
    destination->buffer = *out_data;

    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = static_cast<int>(image.channels);
    if (image.format == kImageFormatRGB) {
      cinfo.in_color_space = JCS_RGB;
    } else if (image.format == kImageFormatRGBA) {
      cinfo.in_color_space = JCS_EXT_RGBA;
    }
    // One component in no named colour space is written without colour
    // conversion. The library's copy for that case goes sample by sample,
    // at twice the cost of its gray copy, so the gray copy is used and the
    // stream is made the same as without it: no JFIF marker and component
    // id 0.
    const bool single =
        cinfo.in_color_space == JCS_UNKNOWN && cinfo.input_components == 1;
    if (single)
      cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    if (single) {
      cinfo.write_JFIF_header = FALSE;
      cinfo.comp_info[0].component_id = 0;
    }
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row =
          image.data + static_cast<size_t>(cinfo.next_scanline) * image.stride;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }

    jpeg_finish_compress(&cinfo);
  } catch (...) {
    // Only a throwing error manager gets here.
    free(destination != nullptr ? destination->buffer : *out_data);
    *out_data = nullptr;
    *out_size = 0;
    throw;
  }
  *out_data = destination->buffer;
  *out_size = destination->used;
}
