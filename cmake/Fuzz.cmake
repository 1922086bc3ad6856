# (fuzz targets)
