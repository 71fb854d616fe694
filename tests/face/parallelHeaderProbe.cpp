// SPDX-License-Identifier: MIT
// Must not compile: the engine's face leaves the engine's own headers out of reach.
#include <qxungzParallel.h>

#include <decodePiece.h>

int main() { return static_cast<int>(sizeof(qxungz::PieceResult) + sizeof(qxungz::ParallelSettings)); }
