// The palette the scaler and the viewer share.
#include "image/image.h"

namespace koru {

ImagePalette imagePalette{};

}  // namespace koru
