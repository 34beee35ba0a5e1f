// AssetManager::find_image: the image lookup, kept apart from the index so
// that the codecs stay out of the rest of the asset manager.
#include "base/asset_manager.h"

#include <memory>
#include <string>

#include "base/error.h"
#include "base/image.h"
#include "base/jpeg_codec.h"
#include "base/png_codec.h"
#include "base/string_util.h"

Image<unsigned char> AssetManager::find_image(const AssetPath& path,
                                              ImageFormat format,
                                              int alignment) {
  // A missing asset fails here, whatever its extension.
  std::shared_ptr<Asset> asset = find(path);
  const std::string ext = downcase(path.extension());
  if (ext == ".png") {
    return PNGCodec::decompress(asset->data_.get(), asset->size_, format,
                                alignment);
  }
  if (ext == ".jpeg" || ext == ".jpg") {
    return JPEGCodec::decompress(asset->data_.get(), asset->size_, format,
                                 alignment);
  }
  base::throw_error("src/base/asset_manager", 133,
                    "Unsupported image format \"{}\"", ext);
}
