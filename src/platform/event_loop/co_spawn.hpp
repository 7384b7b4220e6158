#pragma once
// Starting and awaiting coroutines; a header that only declares them takes awaitable.hpp, which costs less.
#include "platform/event_loop/awaitable.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
