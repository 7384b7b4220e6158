#pragma once

// For headers that only hold a reference to the event loop: Asio's io_context header adds about 2 s of compile
// time to every file that includes them.
namespace boost::asio {
class io_context;
}
