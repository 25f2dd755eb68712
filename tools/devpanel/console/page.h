// The development panel's page, served at "/": one document with its style and script
// inline, made once from the files of tools/devpanel/console/page/, which the build compiles
// in; and the page served there instead without the operator token.
#pragma once

#include <string>

namespace devpanel {

// The whole document: console.html with console.css and console.js in the places marked.
const std::string& pageHtml();

// The Content-Security-Policy the page is served with: its own inline script (by hash) and
// nothing fetched from anywhere but the panel.
const std::string& pagePolicy();

// The page that answers "/" without the operator token: `text` (what was wrong) with how to
// open the console, and a form that opens it with a token pasted in. No script.
std::string refusalPageHtml(const std::string& text);
// Its Content-Security-Policy: its own style, and the form sent to the panel only.
const std::string& refusalPagePolicy();

}  // namespace devpanel
