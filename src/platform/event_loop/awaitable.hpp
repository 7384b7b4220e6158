#pragma once
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>, which MinGW's standard headers do
// not bring in by the way as Linux's do. Asio's coroutine headers are therefore included only through here and
// co_spawn.hpp: <boost/asio/awaitable.hpp>, <boost/asio/co_spawn.hpp> and <boost/asio/use_awaitable.hpp>
// nowhere else, also not before these.
#include <utility>

#include <boost/asio/awaitable.hpp>
