/*
 * Loads the MP3 encoder and player-stub shared libraries at run time and keeps their entry points
 * for the rest of the run. Each library is opened with dlopen, first from the running program's
 * folder and then by the loader's own search. Its entry points are then looked up by name with
 * dlsym into a struct of function pointers. The results land in two file-level structs that the
 * accessor functions hand out as const references, so bind_outside_libraries has to run before any
 * caller reads them.
 */
#include "outside_libraries.h"

#include "vexaenexe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <type_traits>

namespace vexa::review {

// The entry points are called through these types: they must be the
// encoder library's own.
static_assert(std::is_same_v<EncoderLibrary::Init, wave_enmp3init_fn>);
static_assert(std::is_same_v<EncoderLibrary::Code, wave_enmp3code_fn>);
static_assert(std::is_same_v<EncoderLibrary::End, wave_enmp3end_fn>);
static_assert(std::is_same_v<EncoderLibrary::VbrHeader, wave_enmp3_vbrheader_fn>);

namespace {

// Hold null pointers until bind_outside_libraries fills them. Each bind_* call clears its struct
// first, so after a failed bind every pointer in it stays null.
EncoderLibrary g_encoder;
PlayerStubLibrary g_playerStub;

// The handle stays open for the rest of the run: the entry points are used
// until the program ends.
void* open_library(const std::string& own_folder, const std::string& file_name) {
    // An empty folder (program_folder could not tell) skips the first try. A failed first try
    // falls through to the bare file name, so the loader's search path decides which copy loads.
    if (!own_folder.empty()) {
        // RTLD_NOW resolves all of the library's symbols at load, so a missing dependency fails
        // here instead of at the first call. RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        if (void* handle = ::dlopen((own_folder + "/" + file_name).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
bool look_up(void* handle, const char* name, Fn& entry) {
    // dlsym returns void*, converted to the exact function-pointer type the caller declared. A
    // missing name yields null, which the return value reports.
    entry = reinterpret_cast<Fn>(::dlsym(handle, name));
    return entry != nullptr;
}

}  // namespace

BindResult bind_encoder(const std::string& own_folder, const std::string& file_name, EncoderLibrary& library) {
    // The pointers are gathered in `found` and copied over only after every lookup succeeds. A
    // library with some entry points but not all therefore leaves `library` wholly empty, never
    // half set.
    library = {};
    void* handle = open_library(own_folder, file_name);
    if (handle == nullptr) return {-1, "装载动态库vexaenexe.dll错误"};
    EncoderLibrary found;
    // The order of lookups decides the code and text returned: an init entry point missing gives
    // the first -2 message even when later ones are missing too.
    if (!look_up(handle, "wave_enmp3init_new", found.init_new) || !look_up(handle, "wave_enmp3init_abr", found.init_abr) ||
        !look_up(handle, "wave_enmp3init_vbr", found.init_vbr)) {
        return {-2, "取函数1错误，请检查是否该版本动态库"};
    }
    if (!look_up(handle, "wave_enmp3code", found.code)) return {-2, "取函数2错误，请检查是否该版本动态库"};
    if (!look_up(handle, "wave_enmp3end", found.end) || !look_up(handle, "wave_enmp3_vbrheader", found.vbr_header)) {
        return {-2, "取函数4错误，请检查是否该版本动态库"};
    }
    library = found;
    return {};
}

BindResult bind_player_stub(const std::string& own_folder, const std::string& file_name, PlayerStubLibrary& library) {
    library = {};
    void* handle = open_library(own_folder, file_name);
    if (handle == nullptr) return {-1, "load vexaplay.dll error"};
    PlayerStubLibrary found;
    if (!look_up(handle, "vexa_writeexedata", found.write_data)) return {-2, "load proc error"};
    if (!look_up(handle, "vexa_writeexefile", found.write_file)) return {-3, "load proc error"};
    if (!look_up(handle, "vexa_getexedata", found.get_piece)) return {-4, "load proc error"};
    library = found;
    return {};
}

const EncoderLibrary& encoder_library() { return g_encoder; }
const PlayerStubLibrary& player_stub_library() { return g_playerStub; }

std::string program_folder() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the view is built from the returned length n, not
    // from a C string.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string_view exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    // Everything before the last slash is the folder, e.g. "/opt/vexa/bin/recorder" gives
    // "/opt/vexa/bin". A program at "/recorder" gives "", and open_library then skips the
    // own-folder try.
    return slash == std::string_view::npos ? std::string() : std::string(exe.substr(0, slash));
}

BindResult bind_outside_libraries(BindResult* second) {
    const std::string folder = program_folder();
    const BindResult encoder = bind_encoder(folder, kEncoderFile, g_encoder);
    const BindResult stub = bind_player_stub(folder, kPlayerStubFile, g_playerStub);
    // When the encoder failed, `second` gets the stub's result (code 0 if the stub bound).
    // Otherwise it is cleared, since any stub failure is then the return value itself.
    if (second != nullptr) *second = encoder.code != 0 ? stub : BindResult{};
    return encoder.code != 0 ? encoder : stub;
}

}  // namespace vexa::review
