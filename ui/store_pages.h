// StorePages: the addresses behind the menu's RATE US and MORE GAMES, from the program's
// settings (the settings file's "ratePage" and "moreGamesPage", or TANKS_RATE_PAGE and
// TANKS_MORE_GAMES_PAGE). The program gives the World one before the menu loads; a button
// whose page is not set (or is not an address platform::OpenUrl opens) is hidden. Main
// thread only.
#pragma once

#include <string>

namespace tanks {

struct StorePages {
  std::string rate;       // this game's store page
  std::string moreGames;  // the maker's other games (the sister application's page)
};

}  // namespace tanks
