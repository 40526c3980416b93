// The demo content's engine script: nothing to set up beyond what the description gives.
debug("Plume Darur demo content loaded");
