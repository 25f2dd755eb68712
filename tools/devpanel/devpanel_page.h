// The development panel's page, served at "/": one document with its style and script
// inline, made at build time from tools/devpanel/page/ (embed.cmake).
#pragma once

#include <string>

namespace devpanel {

// The whole document.
extern const char kPageHtml[];
// Its script alone, exactly as inline in the document.
extern const char kPageScript[];

// The Content-Security-Policy the page is served with: its own inline script (by hash) and
// nothing fetched from anywhere but the panel.
const std::string& pagePolicy();

}  // namespace devpanel
