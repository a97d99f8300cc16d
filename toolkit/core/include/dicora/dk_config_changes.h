/* The count of the configuration's changes, for callers that keep what they derive from the
 * settings (include after dicora.h). */
#ifndef DICORA_DK_CONFIG_CHANGES_H
#define DICORA_DK_CONFIG_CHANGES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Moves on every change of the configuration (a start-up, a reset, a release, a value set through
 * the DK_Set_..._Config_Value calls), never to 0: what a caller derives from the settings and keeps
 * holds while it stands. Read it atomically (an acquire load). */
extern DK_EXPORT uint64_t CfgChanges;

#ifdef __cplusplus
}
#endif

#endif
