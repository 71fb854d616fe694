// SPDX-License-Identifier: MIT
// Must not compile: the member threads' face leaves their own headers out of reach.
#include <qxungzMemberThreads.h>

#include <memberCandidates.h>

int main() { return static_cast<int>(qxungz::NO_MEMBER + sizeof(qxungz::MemberThreadsSettings)); }
