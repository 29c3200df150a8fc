// Settings of the window program that belong to the installation rather than to the operator, read from the
// installation settings key: the maker's web address (the address labels, the QR code and the link command) and
// the browser started when the shell cannot open that address.
#pragma once

#include <string>
#include <string_view>

namespace ShellSettings {

// Value "MakerWebAddress"; default "https://merrow.example/". Only an address that IsWebAddress accepts is used;
// anything else stored falls back to the default.
std::string MakerWebAddress();
// Value "FallbackBrowser"; default "C:\Program Files\Supermium\chrome.exe".
std::string FallbackBrowser();

// "http://" or "https://" (any case) followed by at least one character, none of them a blank, a double quote or
// a control character: such a text cannot name a program or carry extra arguments to the browser.
bool IsWebAddress(std::string_view text);

}  // namespace ShellSettings
