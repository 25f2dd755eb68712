// Beast's compiled part, once for the whole program: zelk_net sets
// BOOST_BEAST_SEPARATE_COMPILATION for every unit that uses it.
#include "net/beast_config.h"

#include <boost/beast/src.hpp>
