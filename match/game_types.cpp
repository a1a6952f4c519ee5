/*
 * Turns a game mode into its text, empty for unlisted values.
 */
#include "match/game_types.h"

namespace tanks {

const char* GameModeName(GameMode mode) {
  switch (mode) {
    case GameMode::TDM: return "TDM";
    case GameMode::CTF: return "CTF";
  }
  return "";
}

}  // namespace tanks
