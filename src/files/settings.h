// The settings file REVSTACK.INI.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills dest (at most size - 1 characters and a terminator) with the key's
// value, or with def (empty when def is nullptr) when the key has no line.
void GetSetting(const char* key, char* dest, size_t size, const char* def);
int32_t GetSettingInt(const char* key, int32_t def);
// Whether the key has a line in the file.
bool HasSetting(const char* key);
// 0 when nothing had to change, else the result of saving the file.
int SetSetting(const char* key, const char* value);
void SetSettingInt(const char* key, int32_t value);
