"""Where the built programs and the source's scripts are (ctest passes the build's paths)."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VELMO_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", "..", ".."))
BUILD_DIR = os.environ.get("VELMO_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
RUNNER = os.environ.get("VELMO_E2E_RUNNER") or os.path.join(BUILD_DIR, "velmo")
APP_LIBRARY = os.environ.get("VELMO_E2E_APP") or os.path.join(BUILD_DIR, "data", "app.so")
SEED = os.environ.get("VELMO_E2E_SEED") or os.path.join(BUILD_DIR, "tests", "e2e", "e2e_seed")
DRAG_SOURCE = os.environ.get("VELMO_E2E_DRAG_SOURCE") or os.path.join(BUILD_DIR, "tests", "e2e", "e2e_drag_source")
FIXTURES_SCRIPT = os.path.join(SOURCE_DIR, "tests", "fixtures", "screens", "fixtures.py")
AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def harness(script):
    return os.path.join(SOURCE_DIR, "tests", "harness", script)


def artifacts():
    d = os.environ.get("VELMO_TEST_ARTIFACTS") or os.path.join(BUILD_DIR, "test-artifacts")
    d = os.path.join(d, "e2e")
    os.makedirs(d, exist_ok=True)
    return d
