# Set-up, build and test. Every target is idempotent and incremental:
#   make demo   install what is missing, build, run the example
#   make test   install what is missing, build, run the C++ tests (CTest), the Python tests (pytest),
#               the type check (mypy) and the wheel check (the quickstart from an installed wheel)
#   make bench  build and run the C++ benchmarks
#   make sanitize  build everything with AddressSanitizer and UndefinedBehaviorSanitizer
#               in a tree and virtual environment of its own, then run both test suites
#   make oldest-pyarrow  (CI) the sdist built and tested on the oldest supported pyarrow
#   make py313  (CI) the sdist built and tested on CPython 3.13 with the newest releases
VENV    := .venv
PY      := $(VENV)/bin/python
BUILD   := build/cp312
STAMP   := build/stamps
# WERROR=ON makes compiler warnings errors (continuous integration does so).
WERROR  ?= OFF
# The machine's two cores are shared: CMake builds run two jobs at most.
export CMAKE_BUILD_PARALLEL_LEVEL ?= 2

.PHONY: demo test build bench sanitize stubs wheel-check sdist oldest-pyarrow py313 clean system-deps format
.DEFAULT_GOAL := demo

demo: build
	$(PY) examples/quickstart.py

test: build
	$(VENV)/bin/ctest --test-dir $(BUILD) --output-on-failure --timeout 300
	$(PY) -m pytest
	$(PY) -m mypy
	$(MAKE) --no-print-directory wheel-check

# The wheel, installed with its runtime dependencies (at the pinned releases) into a
# fresh virtual environment that has no compiler and no build requirements, runs
# the quickstart there.
WHEEL := build/wheel
wheel-check: build
	rm -rf $(WHEEL) && mkdir -p $(WHEEL)
	$(PY) -m pip wheel -q --no-build-isolation --no-deps -w $(WHEEL)/dist \
	  -Cbuild-dir=$(BUILD) \
	  -Ccmake.define.VELTO_BUILD_TESTS=ON \
	  -Ccmake.define.VELTO_BUILD_BENCH=ON \
	  -Ccmake.define.VELTO_WERROR=$(WERROR) \
	  .
	"$$(scripts/find-python.sh)" -m venv $(WHEEL)/venv
	$(WHEEL)/venv/bin/python -m pip install -q -c requirements-dev.txt "$$(ls $(WHEEL)/dist/veltopy-*.whl)[examples]"
	cd $(WHEEL) && venv/bin/python $(CURDIR)/examples/quickstart.py

# The source distribution, as a user's source build gets it.
SDIST := build/sdist
sdist: $(STAMP)/venv
	rm -rf $(SDIST)
	$(PY) -m build -q --sdist --no-isolation -o $(SDIST) .

# A user's source build on another stack: the sdist installed by pip in a fresh
# virtual environment, then the quickstart and the tests marked smoke run there
# from outside the source tree (so that the installed package is the one tested).
#   $(call stack-check,FOLDER)
define stack-check
	cd $(1) && venv/bin/python $(CURDIR)/examples/quickstart.py
	cd $(1) && venv/bin/python -m pytest -q -p no:cacheprovider -m smoke $(CURDIR)/tests/python
endef

# The oldest supported pyarrow (requirements-oldest.txt): the environment holds it
# first, and the sdist is built without isolation, against it; its wheel then
# depends on that major, so pip keeps the pyarrow it found.
OLDEST := build/oldest
oldest-pyarrow: sdist
	rm -rf $(OLDEST) && "$$(scripts/find-python.sh)" -m venv $(OLDEST)/venv
	$(OLDEST)/venv/bin/python -m pip install -q --upgrade pip
	scripts/stack-requirements.sh requirements-oldest.txt > $(OLDEST)/requirements.txt
	$(OLDEST)/venv/bin/python -m pip install -q -r $(OLDEST)/requirements.txt
	$(OLDEST)/venv/bin/python -m pip install -q --no-build-isolation -c $(OLDEST)/requirements.txt \
	  -Ccmake.define.VELTO_WERROR=$(WERROR) "$$(ls $(SDIST)/veltopy-*.tar.gz)[examples]"
	$(call stack-check,$(OLDEST))

# CPython 3.13 with the newest releases: the sdist built as pip builds it by
# default, in an isolated build environment (which takes the newest supported
# pyarrow), and installed with the pinned releases.
PY313 := build/py313
py313: sdist
	rm -rf $(PY313) && "$$(scripts/find-python.sh 3.13)" -m venv $(PY313)/venv
	$(PY313)/venv/bin/python -m pip install -q --upgrade pip
	$(PY313)/venv/bin/python -m pip install -q -c requirements-dev.txt -Ccmake.define.VELTO_WERROR=$(WERROR) \
	  "$$(ls $(SDIST)/veltopy-*.tar.gz)[examples]" pytest hypothesis
	$(call stack-check,$(PY313))

# Debian packages (installed when running as root).
system-deps: $(STAMP)/system
$(STAMP)/system: scripts/system-packages.sh
	scripts/system-packages.sh
	@mkdir -p $(STAMP) && touch $@

# The virtual environment with the pinned build and test requirements.
$(STAMP)/venv: requirements-dev.txt scripts/find-python.sh | $(STAMP)/system
	test -x $(PY) || "$$(scripts/find-python.sh)" -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements-dev.txt
	@mkdir -p $(STAMP) && touch $@

# scikit-build-core keeps its CMake tree in $(BUILD), so rebuilding is incremental;
# the C++ tests and benchmarks are built in the same tree.
build: $(STAMP)/venv
	$(PY) -m pip install -q --no-build-isolation --no-deps \
	  -Cbuild-dir=$(BUILD) \
	  -Ccmake.define.VELTO_BUILD_TESTS=ON \
	  -Ccmake.define.VELTO_BUILD_BENCH=ON \
	  -Ccmake.define.VELTO_WERROR=$(WERROR) \
	  .

# The type stub of the compiled core, generated from the built module.
stubs: build
	$(PY) -m pybind11_stubgen veltopy._core -o build/stubs
	cp build/stubs/veltopy/_core.pyi python/veltopy/_core.pyi

# The sanitizer build: its own virtual environment, which sees the pinned packages
# of the main one (a .pth file) but installs its own veltopy and runtime. The
# module and the runtime need the sanitizer runtimes loaded first in Python;
# leaks are checked in the C++ tests (the interpreter keeps memory to its end).
SAN_VENV  := build/san-venv
SAN_PY    := $(SAN_VENV)/bin/python
SAN_BUILD := build/san
SAN_LIBS   = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)
SAN_ENV   := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

$(STAMP)/san-venv: $(STAMP)/venv
	test -x $(SAN_PY) || "$$(scripts/find-python.sh)" -m venv $(SAN_VENV)
	$(PY) -c 'import site; print(site.getsitepackages()[0])' > \
	  "$$($(SAN_PY) -c 'import site; print(site.getsitepackages()[0])')/main-venv.pth"
	@mkdir -p $(STAMP) && touch $@

sanitize: $(STAMP)/san-venv
	$(SAN_PY) -m pip install -q --no-build-isolation --no-deps \
	  -Cbuild-dir=$(SAN_BUILD) \
	  -Ccmake.define.VELTO_BUILD_TESTS=ON \
	  -Ccmake.define.VELTO_SANITIZE=ON \
	  .
	$(SAN_ENV) ASAN_OPTIONS=detect_leaks=1 $(VENV)/bin/ctest --test-dir $(SAN_BUILD) --output-on-failure --timeout 600
	$(SAN_ENV) ASAN_OPTIONS=detect_leaks=0 LD_PRELOAD="$(SAN_LIBS)" \
	  LD_LIBRARY_PATH="$$($(PY) -c 'import pyarrow; print(pyarrow.get_library_dirs()[0])')" \
	  $(SAN_PY) -m pytest -p no:cacheprovider

# The C++ benchmarks, then the transfer benchmark (which installs its peers), then
# the scenario-run benchmark.
bench: build
	@status=0; for b in $(BUILD)/bench/*/bench_*; do \
	  [ -x "$$b" ] && { echo "== $$b"; "$$b" || status=1; }; done; \
	$(PY) -m pip install -q -r bench/requirements.txt && \
	echo "== bench/items.py" && $(PY) bench/items.py || status=1; \
	echo "== bench/transfer.py" && $(PY) bench/transfer.py || status=1; \
	echo "== bench/scenarios.py" && $(PY) bench/scenarios.py || status=1; exit $$status

# Formats every C++ file with the pinned clang-format (.clang-format files).
format: $(STAMP)/venv
	git ls-files '*.h' '*.cpp' | xargs $(VENV)/bin/clang-format -i

clean:
	rm -rf build
