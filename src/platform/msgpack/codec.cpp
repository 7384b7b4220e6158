/*
 * Converts between MessagePack bytes and the program's own value tree. Decoding lets the msgpack
 * library parse the input under limits taken from its size, translates the library's exceptions
 * into DecodeError, and then copies the parsed objects recursively into values. Encoding walks a
 * value tree in the same way and packs it into a buffer. Both directions refuse str values that
 * are not valid UTF-8.
 */
#include "platform/msgpack/codec.hpp"

#include <fmt/format.h>

#include <msgpack.hpp>

#include "platform/text/utf8.hpp"

namespace platform::msgpack {
namespace {

// Calls itself for array items and for map keys and values. The depth of that recursion is
// bounded, because decode() has already refused input nested deeper than MAX_NESTING_DEPTH.
Value from_object(const ::msgpack::object& object) {
    switch (object.type) {
        case ::msgpack::type::NIL: return Value();
        case ::msgpack::type::BOOLEAN: return Value(object.via.boolean);
        case ::msgpack::type::POSITIVE_INTEGER: return Value(object.via.u64);
        case ::msgpack::type::NEGATIVE_INTEGER: return Value(object.via.i64);
        // The library holds both float widths in the same double field. Casting back loses nothing
        // and keeps the value a float32, so that encoding it again gives the short form.
        case ::msgpack::type::FLOAT32: return Value(static_cast<float>(object.via.f64));
        case ::msgpack::type::FLOAT64: return Value(object.via.f64);
        case ::msgpack::type::STR: {
            std::string_view text(object.via.str.ptr, object.via.str.size);
            if (!platform::text::is_valid_utf8(text)) {
                throw DecodeError("Invalid MessagePack: a str value is not valid UTF-8");
            }
            return Value(text);
        }
        case ::msgpack::type::BIN: return Value(Binary{std::string(object.via.bin.ptr, object.via.bin.size)});
        case ::msgpack::type::EXT:
            return Value(Extension{object.via.ext.type(), std::string(object.via.ext.data(), object.via.ext.size)});
        case ::msgpack::type::ARRAY: {
            Array items;
            items.reserve(object.via.array.size);
            for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
                items.push_back(from_object(object.via.array.ptr[i]));
            }
            return Value(std::move(items));
        }
        case ::msgpack::type::MAP: {
            Map entries;
            entries.reserve(object.via.map.size);
            for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
                // Entries are added in the order of the input, with no check here for a repeated
                // key. A key may be of any type, containers included.
                entries.emplace_back(from_object(object.via.map.ptr[i].key), from_object(object.via.map.ptr[i].val));
            }
            return Value(std::move(entries));
        }
    }
    throw DecodeError(fmt::format("Invalid MessagePack: unknown value type {}", static_cast<int>(object.type)));
}

// Appends one value to the packer's buffer. Containers and byte strings go out as a header with
// their length followed by exactly that much content; a mismatch would make a reader take the
// following bytes for something else.
void pack(::msgpack::packer<::msgpack::sbuffer>& packer, const Value& value) {
    switch (value.type()) {
        case Value::Type::nil: packer.pack_nil(); return;
        case Value::Type::boolean: value.as_bool() ? packer.pack_true() : packer.pack_false(); return;
        // The packer picks the shortest encoding that fits, so the width an integer had on input
        // is not kept: 300 takes three bytes, whatever form it arrived in.
        case Value::Type::integer: packer.pack_int64(value.as_int()); return;
        case Value::Type::unsigned_integer: packer.pack_uint64(value.as_uint()); return;
        case Value::Type::float32: packer.pack_float(static_cast<float>(value.as_double())); return;
        case Value::Type::float64: packer.pack_double(value.as_double()); return;
        case Value::Type::string: {
            const std::string& text = value.as_string();
            // Checked before the header is packed, so no half-written string enters the buffer.
            if (!platform::text::is_valid_utf8(text)) {
                throw EncodeError("Cannot encode a str value that is not valid UTF-8");
            }
            packer.pack_str(static_cast<std::uint32_t>(text.size()));
            packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
            return;
        }
        case Value::Type::binary: {
            const std::string& bytes = value.as_binary().bytes;
            packer.pack_bin(static_cast<std::uint32_t>(bytes.size()));
            packer.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            return;
        }
        case Value::Type::extension: {
            const Extension& extension = value.as_extension();
            packer.pack_ext(extension.data.size(), extension.type);
            packer.pack_ext_body(extension.data.data(), static_cast<std::uint32_t>(extension.data.size()));
            return;
        }
        case Value::Type::array:
            packer.pack_array(static_cast<std::uint32_t>(value.as_array().size()));
            for (const auto& item : value.as_array()) {
                pack(packer, item);
            }
            return;
        case Value::Type::map:
            // The header counts pairs, not objects: a map of 2 entries is followed by 4 packed
            // values, each key directly before its item.
            packer.pack_map(static_cast<std::uint32_t>(value.as_map().size()));
            for (const auto& [key, item] : value.as_map()) {
                pack(packer, key);
                pack(packer, item);
            }
            return;
    }
}

}  // namespace

Value decode(std::string_view bytes) {
    if (bytes.empty()) {
        throw DecodeError("Invalid MessagePack: no data");
    }
    // No container or string can claim more elements or bytes than the input holds; this keeps a forged
    // length from making the parser allocate far beyond the message size.
    const std::size_t size_limit = bytes.size();
    // The limits are, in order, for array, map, str, bin and ext sizes, then for depth. A 5-byte
    // input whose header announces an array of 1000000 items exceeds the array limit of 5 and is
    // refused before the items are allocated.
    const ::msgpack::unpack_limit limit(size_limit, size_limit, size_limit, size_limit, size_limit, MAX_NESTING_DEPTH);
    std::size_t offset = 0;
    ::msgpack::object_handle handle;
    // The order of the handlers matters: depth_size_overflow derives from size_overflow, and all
    // of the types caught here derive from unpack_error, so a base class placed earlier would hide
    // the more precise message.
    try {
        handle = ::msgpack::unpack(bytes.data(), bytes.size(), offset, nullptr, nullptr, limit);
    } catch (const ::msgpack::insufficient_bytes&) {
        throw DecodeError(fmt::format("Invalid MessagePack: truncated input ({} bytes)", bytes.size()));
    } catch (const ::msgpack::depth_size_overflow&) {
        throw DecodeError(fmt::format("Invalid MessagePack: nested deeper than {} levels", MAX_NESTING_DEPTH));
    } catch (const ::msgpack::size_overflow&) {
        throw DecodeError("Invalid MessagePack: a length is larger than the input");
    } catch (const ::msgpack::parse_error& error) {
        throw DecodeError(fmt::format("Invalid MessagePack: malformed data ({})", error.what()));
    } catch (const ::msgpack::unpack_error& error) {
        throw DecodeError(fmt::format("Invalid MessagePack: {}", error.what()));
    }
    // unpack stops after one complete value and leaves offset behind it. The two bytes 0x01 0x02
    // decode to 1 with offset 1, so one trailing byte is reported instead of being dropped
    // silently.
    if (offset != bytes.size()) {
        throw DecodeError(fmt::format("Invalid MessagePack: {} trailing bytes after the value at offset {}",
                                      bytes.size() - offset, offset));
    }
    // The parsed objects belong to handle, which therefore has to stay alive until the conversion
    // returns.
    return from_object(handle.get());
}

std::string encode(const Value& value) {
    ::msgpack::sbuffer buffer;
    ::msgpack::packer<::msgpack::sbuffer> packer(buffer);
    // If a nested value is refused, the exception leaves with the local buffer discarded, so a
    // caller never receives partial output.
    pack(packer, value);
    return std::string(buffer.data(), buffer.size());
}

}  // namespace platform::msgpack
