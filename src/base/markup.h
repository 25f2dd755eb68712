// Text made fit for HTML and XML: element content and quoted attribute values alike.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// `text` with "&", "'", "<", ">" and '"' written as "&amp;", "&#39;", "&lt;", "&gt;" and
// "&#34;"; every other byte as it is.
std::string escapeMarkup(std::string_view text);

}  // namespace zelk
