// Boost.URL compiled into the fuzz build: the system's library is built against libstdc++.
#include <boost/url/src.hpp>
