/* Compiled as C: the extension declarations are plain C. */
#include "formats/clap_extensions.h"

/* Defines one constant table of each extension struct in C, so a declaration that only C++ accepts
   stops the build here. */
const clap_plugin_render_t* zive_c_render_probe(void);
const clap_plugin_render_t* zive_c_render_probe(void)
{
    static const clap_plugin_render_t render = {0, 0};
    return &render;
}

const clap_host_posix_fd_support_t* zive_c_fd_probe(void);
const clap_host_posix_fd_support_t* zive_c_fd_probe(void)
{
    /* A zero beyond the struct's last member gets a compiler diagnostic; a missing one is silently
       zero-filled. */
    static const clap_host_posix_fd_support_t fd_support = {0, 0, 0};
    return &fd_support;
}

const clap_preset_discovery_factory_t* zive_c_preset_discovery_probe(void);
const clap_preset_discovery_factory_t* zive_c_preset_discovery_probe(void)
{
    static const clap_preset_discovery_factory_t factory = {0, 0, 0};
    /* Static storage keeps this address valid after the return. */
    return &factory;
}

const clap_host_preset_load_t* zive_c_preset_load_probe(void);
const clap_host_preset_load_t* zive_c_preset_load_probe(void)
{
    /* Both entries are null, so nothing may be called through them. */
    static const clap_host_preset_load_t preset_load = {0, 0};
    return &preset_load;
}
