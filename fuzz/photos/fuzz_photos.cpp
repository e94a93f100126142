// The bytes of an upload through the photo intake: the kind sniffing, the
// three decoders with their header bounds, the EXIF reader, scaling,
// turning and encoding. The EXIF reader is also fed the input directly, so
// that its offsets are explored without a JPEG around them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "photointake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)takePhoto(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)exifOrientation({data, size});
  return 0;
}
