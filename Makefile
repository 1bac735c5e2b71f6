# Set-up, build and test. Every target is idempotent and incremental:
#   make demo   install what is missing, build, run the example
#   make test   install what is missing, build, run the C++ tests (CTest) and the Python tests (pytest)
#   make bench  build and run the C++ benchmarks
VENV    := .venv
PY      := $(VENV)/bin/python
BUILD   := build/cp312
STAMP   := build/stamps

.PHONY: demo test build bench clean system-deps
.DEFAULT_GOAL := demo

demo: build
	$(PY) examples/quickstart.py

test: build
	$(VENV)/bin/ctest --test-dir $(BUILD) --output-on-failure --timeout 300
	$(PY) -m pytest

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
	  .

# The C++ benchmarks, then the transfer benchmark (which installs its peers).
bench: build
	@status=0; for b in $(BUILD)/bench/*/bench_*; do \
	  [ -x "$$b" ] && { echo "== $$b"; "$$b" || status=1; }; done; \
	$(PY) -m pip install -q -r bench/requirements.txt && \
	echo "== bench/transfer.py" && $(PY) bench/transfer.py || status=1; exit $$status

clean:
	rm -rf build
