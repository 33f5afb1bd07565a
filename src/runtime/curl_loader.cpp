// libcurl, loaded when the program first makes an HTTP request rather than at start.
//
// libcurl brings some thirty shared libraries with it (TLS, Kerberos, LDAP, SSH, IDN...),
// and loading and relocating them was most of the start-up time of every sub-command,
// including those that never touch the network. The program therefore does not link
// libcurl: the functions it uses are defined here, with libcurl's own names and types, and
// forward to the library opened with dlopen() on first use. A missing library makes the
// first call fail as libcurl itself reports failures (an error code or a null handle).

#include "log/manager.hpp"

#include <cstdarg>
#include <curl/curl.h>
#include <dlfcn.h>

// libcurl's own declarations put an enum before the variable arguments; its ABI passes the
// enum as an int, as the library that receives the call reads it.
#pragma clang diagnostic ignored "-Wvarargs"

namespace {

// The soname of libcurl's ABI 4, the one the headers describe.
constexpr const char* LIBRARY = "libcurl.so.4";

void* library() {
    static void* handle = [] {
        void* opened = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!opened)
            zelto::log::get_logger("runtime.http")
                ->error("cannot load {}: {}", LIBRARY, ::dlerror());
        return opened;
    }();
    return handle;
}

// The library's function of `name` with the type of our declaration `Fn`; null without it.
template <typename Fn> Fn* resolve(const char* name) {
    void* lib = library();
    return lib ? reinterpret_cast<Fn*>(::dlsym(lib, name)) : nullptr;
}

#define ZELTO_CURL_FUNCTION(name) static auto* const real = resolve<decltype(name)>(#name)

// The argument type of a variadic option, as libcurl decides it: by the option's range.
enum class ArgKind { Long, Pointer, OffT };

ArgKind option_kind(long option) {
    if (option < CURLOPTTYPE_OBJECTPOINT) return ArgKind::Long;
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return ArgKind::OffT;
    return ArgKind::Pointer; // objects, function pointers, blobs
}

// Passes the one variadic argument of a set-option call on with its type.
template <typename Code, typename Handle, typename Option>
Code forward_option(Code (*real)(Handle, Option, ...), Handle handle, Option option, va_list args) {
    switch (option_kind(option)) {
    case ArgKind::Long:
        return real(handle, option, va_arg(args, long));
    case ArgKind::OffT:
        return real(handle, option, va_arg(args, curl_off_t));
    default:
        return real(handle, option, va_arg(args, void*));
    }
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    ZELTO_CURL_FUNCTION(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    ZELTO_CURL_FUNCTION(curl_easy_init);
    return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    ZELTO_CURL_FUNCTION(curl_easy_cleanup);
    if (real) real(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    ZELTO_CURL_FUNCTION(curl_easy_setopt);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    switch (option_kind(option)) {
    case ArgKind::Long:
        result = real(handle, option, va_arg(args, long));
        break;
    case ArgKind::OffT:
        result = real(handle, option, va_arg(args, curl_off_t));
        break;
    default:
        result = real(handle, option, va_arg(args, void*));
        break;
    }
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    ZELTO_CURL_FUNCTION(curl_easy_getinfo);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*); // every query writes through one pointer
    va_end(args);
    return real(handle, info, out);
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    ZELTO_CURL_FUNCTION(curl_easy_pause);
    return real ? real(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    ZELTO_CURL_FUNCTION(curl_easy_strerror);
    return real ? real(code) : "libcurl is not available";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    ZELTO_CURL_FUNCTION(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    ZELTO_CURL_FUNCTION(curl_slist_free_all);
    if (real) real(list);
}

CURLM* curl_multi_init(void) {
    ZELTO_CURL_FUNCTION(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    ZELTO_CURL_FUNCTION(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    ZELTO_CURL_FUNCTION(curl_multi_setopt);
    if (!real) return CURLM_INTERNAL_ERROR;
    va_list args;
    va_start(args, option);
    CURLMcode result;
    switch (option_kind(option)) {
    case ArgKind::Long:
        result = real(multi, option, va_arg(args, long));
        break;
    case ArgKind::OffT:
        result = real(multi, option, va_arg(args, curl_off_t));
        break;
    default:
        result = real(multi, option, va_arg(args, void*));
        break;
    }
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    ZELTO_CURL_FUNCTION(curl_multi_add_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    ZELTO_CURL_FUNCTION(curl_multi_remove_handle);
    return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int mask, int* running) {
    ZELTO_CURL_FUNCTION(curl_multi_socket_action);
    return real ? real(multi, socket, mask, running) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    ZELTO_CURL_FUNCTION(curl_multi_info_read);
    return real ? real(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    ZELTO_CURL_FUNCTION(curl_multi_strerror);
    return real ? real(code) : "libcurl is not available";
}

} // extern "C"
