// SPDX-License-Identifier: MIT
// Must not compile: the members face leaves the internals out of reach.
#include <qxungzMembers.h>

#include <entry/decoderState.h>

int main() { return static_cast<int>(sizeof(qxungz::DecoderState)); }
