#include "video-encode/nvenc_hevc/result_error.hpp"

namespace zanur::video_encode::nvenc_hevc {

EncodeError mapped_error(int result, std::string_view call) {
    if (result <= -1000) return EncodeError::status(call, -1000 - result);
    if (result == -3) return EncodeError::unsupported("NVENC : table de fonctions du pilote incomplète");
    if (result == -2) return EncodeError::unsupported("NVENC : pilote trop ancien (API 11.1 requise)");
    return EncodeError::encoder("NVENC : échec de la cale");
}

}  // namespace zanur::video_encode::nvenc_hevc
