/* CLAP extensions that the CLAP 1.1 headers we build against do not carry,
 * declared from the published ABI: offline rendering, port configurations,
 * the processing tail, the host's file-descriptor watch, preset loading and
 * the preset-discovery factory. Plain C so that the host harness can
 * include it too. */
#pragma once

#include "clap/plugin.h"
#include "clap/string-sizes.h"

#ifndef CLAP_EXT_RENDER
static CLAP_CONSTEXPR const char CLAP_EXT_RENDER[] = "clap.render";

#ifdef __cplusplus
extern "C" {
#endif

enum {
   /* Realtime: the host may need the result now (live input, playback). */
   CLAP_RENDER_REALTIME = 0,
   /* Offline: the host waits for every block; no deadline. */
   CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
   /* [main-thread] */
   bool(CLAP_ABI *has_hard_realtime_requirement)(const clap_plugin_t *plugin);
   /* [main-thread] */
   bool(CLAP_ABI *set)(const clap_plugin_t *plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

#ifdef __cplusplus
}
#endif
#endif /* CLAP_EXT_RENDER */

#ifndef CLAP_EXT_AUDIO_PORTS_CONFIG
static CLAP_CONSTEXPR const char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_audio_ports_config {
   clap_id  id;
   char     name[CLAP_NAME_SIZE];
   uint32_t input_port_count;
   uint32_t output_port_count;

   bool        has_main_input;
   uint32_t    main_input_channel_count;
   const char *main_input_port_type;

   bool        has_main_output;
   uint32_t    main_output_channel_count;
   const char *main_output_port_type;
} clap_audio_ports_config_t;

typedef struct clap_plugin_audio_ports_config {
   /* [main-thread] */
   uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin);
   /* [main-thread] */
   bool(CLAP_ABI *get)(const clap_plugin_t *plugin, uint32_t index, clap_audio_ports_config_t *config);
   /* [main-thread] While deactivated. */
   bool(CLAP_ABI *select)(const clap_plugin_t *plugin, clap_id config_id);
} clap_plugin_audio_ports_config_t;

typedef struct clap_host_audio_ports_config {
   /* [main-thread] */
   void(CLAP_ABI *rescan)(const clap_host_t *host);
} clap_host_audio_ports_config_t;

#ifdef __cplusplus
}
#endif
#endif /* CLAP_EXT_AUDIO_PORTS_CONFIG */

#ifndef CLAP_EXT_TAIL
static CLAP_CONSTEXPR const char CLAP_EXT_TAIL[] = "clap.tail";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_plugin_tail {
   /* Tail length in samples; INT32_MAX means infinite. [thread-safe] */
   uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin);
} clap_plugin_tail_t;

typedef struct clap_host_tail {
   /* [audio-thread] */
   void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_tail_t;

#ifdef __cplusplus
}
#endif
#endif /* CLAP_EXT_TAIL */

#ifndef CLAP_EXT_POSIX_FD_SUPPORT
static CLAP_CONSTEXPR const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

#ifdef __cplusplus
extern "C" {
#endif

enum {
   CLAP_POSIX_FD_READ = 1 << 0,
   CLAP_POSIX_FD_WRITE = 1 << 1,
   CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
   /* The descriptor is ready for what flags say. [main-thread] */
   void(CLAP_ABI *on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
   /* [main-thread] */
   bool(CLAP_ABI *register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
   /* [main-thread] */
   bool(CLAP_ABI *modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
   /* [main-thread] */
   bool(CLAP_ABI *unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

#ifdef __cplusplus
}
#endif
#endif /* CLAP_EXT_POSIX_FD_SUPPORT */

#ifndef CLAP_EXT_PRESET_LOAD
/* Hosts ask by either id; both name the same table. */
static CLAP_CONSTEXPR const char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
static CLAP_CONSTEXPR const char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";
static CLAP_CONSTEXPR const char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
static CLAP_CONSTEXPR const char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
   "clap.preset-discovery-factory/draft-2";

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds since the UNIX epoch; 0 when unknown. */
typedef uint64_t clap_timestamp_t;

/* A plug-in of any format: abi in lowercase ("clap", "vst3"), and its id in
 * that format (for VST3 the class id as a standard UUID text). */
typedef struct clap_universal_plugin_id {
   const char *abi;
   const char *id;
} clap_universal_plugin_id_t;

enum clap_preset_discovery_location_kind {
   /* A path to a file or a folder. */
   CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,
   /* Presets inside the plug-in itself; the location is null. */
   CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,
};

enum clap_preset_discovery_flags {
   CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1 << 0,
   CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1 << 1,
   CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1 << 2,
   CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1 << 3,
};

typedef struct clap_plugin_preset_load {
   /* For presets inside the plug-in: kind PLUGIN, location null, the load key
    * its discovery provider gave. True on success. [main-thread] */
   bool(CLAP_ABI *from_location)(const clap_plugin_t *plugin, uint32_t location_kind,
                                 const char *location, const char *load_key);
} clap_plugin_preset_load_t;

typedef struct clap_host_preset_load {
   /* After a from_location that failed; os_error 0 where none applies.
    * [main-thread] */
   void(CLAP_ABI *on_error)(const clap_host_t *host, uint32_t location_kind, const char *location,
                            const char *load_key, int32_t os_error, const char *msg);
   /* Which preset is loaded now, however it was chosen, so that the host's
    * browser keeps in step; load_key null unless the preset came from a
    * container. [main-thread] */
   void(CLAP_ABI *loaded)(const clap_host_t *host, uint32_t location_kind, const char *location,
                          const char *load_key);
} clap_host_preset_load_t;

typedef struct clap_preset_discovery_metadata_receiver {
   void *receiver_data;
   /* [main-thread] */
   void(CLAP_ABI *on_error)(const struct clap_preset_discovery_metadata_receiver *receiver,
                            int32_t os_error, const char *error_message);
   /* Before any other metadata of the preset; name and load key are required
    * for a container. False: stop. [main-thread] */
   bool(CLAP_ABI *begin_preset)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                const char *name, const char *load_key);
   void(CLAP_ABI *add_plugin_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                 const clap_universal_plugin_id_t *plugin_id);
   void(CLAP_ABI *set_soundpack_id)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                    const char *soundpack_id);
   /* Inherited from the location when not set. */
   void(CLAP_ABI *set_flags)(const struct clap_preset_discovery_metadata_receiver *receiver, uint32_t flags);
   void(CLAP_ABI *add_creator)(const struct clap_preset_discovery_metadata_receiver *receiver,
                               const char *creator);
   void(CLAP_ABI *set_description)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                   const char *description);
   void(CLAP_ABI *set_timestamps)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                  clap_timestamp_t creation_time, clap_timestamp_t modification_time);
   void(CLAP_ABI *add_feature)(const struct clap_preset_discovery_metadata_receiver *receiver,
                               const char *feature);
   void(CLAP_ABI *add_extra_info)(const struct clap_preset_discovery_metadata_receiver *receiver,
                                  const char *key, const char *value);
} clap_preset_discovery_metadata_receiver_t;

typedef struct clap_preset_discovery_filetype {
   const char *name;
   const char *description;    /* optional */
   const char *file_extension; /* without the dot; empty or null matches every file */
} clap_preset_discovery_filetype_t;

typedef struct clap_preset_discovery_location {
   uint32_t flags;
   const char *name;
   uint32_t kind;
   const char *location; /* null for kind PLUGIN */
} clap_preset_discovery_location_t;

typedef struct clap_preset_discovery_soundpack {
   uint32_t flags;
   const char *id;
   const char *name;
   const char *description;
   const char *homepage_url;
   const char *vendor;
   const char *image_path;
   clap_timestamp_t release_timestamp;
} clap_preset_discovery_soundpack_t;

typedef struct clap_preset_discovery_provider_descriptor {
   clap_version_t clap_version;
   const char *id;
   const char *name;
   const char *vendor; /* optional */
} clap_preset_discovery_provider_descriptor_t;

/* The host's, handed to a provider at creation. Not thread-safe. */
typedef struct clap_preset_discovery_indexer {
   clap_version_t clap_version;
   const char *name;
   const char *vendor;
   const char *url;
   const char *version;
   void *indexer_data;
   bool(CLAP_ABI *declare_filetype)(const struct clap_preset_discovery_indexer *indexer,
                                    const clap_preset_discovery_filetype_t *filetype);
   bool(CLAP_ABI *declare_location)(const struct clap_preset_discovery_indexer *indexer,
                                    const clap_preset_discovery_location_t *location);
   bool(CLAP_ABI *declare_soundpack)(const struct clap_preset_discovery_indexer *indexer,
                                     const clap_preset_discovery_soundpack_t *soundpack);
   const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_indexer *indexer,
                                         const char *extension_id);
} clap_preset_discovery_indexer_t;

/* Not thread-safe. */
typedef struct clap_preset_discovery_provider {
   const clap_preset_discovery_provider_descriptor_t *desc;
   void *provider_data;
   /* Declares the file types, locations and sound packs through the indexer. */
   bool(CLAP_ABI *init)(const struct clap_preset_discovery_provider *provider);
   void(CLAP_ABI *destroy)(const struct clap_preset_discovery_provider *provider);
   bool(CLAP_ABI *get_metadata)(const struct clap_preset_discovery_provider *provider, uint32_t location_kind,
                                const char *location,
                                const clap_preset_discovery_metadata_receiver_t *metadata_receiver);
   /* Not before init. */
   const void *(CLAP_ABI *get_extension)(const struct clap_preset_discovery_provider *provider,
                                         const char *extension_id);
} clap_preset_discovery_provider_t;

/* From clap_plugin_entry.get_factory. Every function is thread-safe. */
typedef struct clap_preset_discovery_factory {
   uint32_t(CLAP_ABI *count)(const struct clap_preset_discovery_factory *factory);
   /* Not freed by the host; null on error. */
   const clap_preset_discovery_provider_descriptor_t *(CLAP_ABI *get_descriptor)(
      const struct clap_preset_discovery_factory *factory, uint32_t index);
   /* The provider may not use the indexer before the host calls its init;
    * freed by its destroy. */
   const clap_preset_discovery_provider_t *(CLAP_ABI *create)(
      const struct clap_preset_discovery_factory *factory, const clap_preset_discovery_indexer_t *indexer,
      const char *provider_id);
} clap_preset_discovery_factory_t;

#ifdef __cplusplus
}
#endif
#endif /* CLAP_EXT_PRESET_LOAD */
