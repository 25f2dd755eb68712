// The development panel's page, served at "/": one document with its style and script
// inline, made once from the files of tools/devpanel/console/page/, which the build compiles in.
#pragma once

#include <string>

namespace devpanel {

// The whole document: console.html with console.css and console.js in the places marked.
const std::string& pageHtml();

// The Content-Security-Policy the page is served with: its own inline script (by hash) and
// nothing fetched from anywhere but the panel.
const std::string& pagePolicy();

}  // namespace devpanel
