#pragma once

// Private to json/: the text the writer gives a double.

namespace JsonTextPrivate {

// Room for the longest text formatDouble() writes.
constexpr int doubleTextSize = 40;

// A finite double's text, as earlier releases wrote it and stored files hold it; its length.
int formatDouble(double value, char (&text)[doubleTextSize]);

} // namespace JsonTextPrivate
