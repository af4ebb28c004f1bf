#pragma once

#include <string>
#include <string_view>

namespace tessary::agent {

// The bytes of a "data:" address in base64 form ("data:image/png;base64,iVBOR…"). The media type must be
// `media_type`; `member` names the request member in the messages. Throws Error invalid for anything else
// and 413 for more than `max_bytes` of content.
std::string decode_data_address(std::string_view address, std::string_view media_type,
                                std::string_view member, std::size_t max_bytes);

}  // namespace tessary::agent
