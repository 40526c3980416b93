// Owns the precompiled header that every library reuses (see PlumeTargets.cmake).
