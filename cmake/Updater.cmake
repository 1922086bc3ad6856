# The headless updater kvx-update (added with the update worker).
