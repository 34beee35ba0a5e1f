-- The device-model database: Macs, iOS and Android devices and processors,
-- each with a display name, a description and a family (rows of one table
-- with equal family are similar models), and the identifier tables that map
-- outside identifiers (model identifiers, motherboards, brand strings) to
-- them. Text comparisons use the default binary collation. Text columns
-- may hold NULL; the system reads NULL as the empty text.

-- The smallest pages: each start copies the whole file out of the archive
-- and a lookup reads a few pages, so a smaller file starts faster.
PRAGMA page_size = 512;

CREATE TABLE processors (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  cores INTEGER,
  threads INTEGER,
  frequency INTEGER,  -- base clock in MHz
  codename TEXT,
  package TEXT
);

CREATE TABLE processor_identifiers (
  processor_id INTEGER REFERENCES processors(id),
  cpu_brand TEXT  -- the brand string that the processor reports
);
CREATE INDEX processor_identifiers_cpu_brand ON processor_identifiers(cpu_brand);

CREATE TABLE macs (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  model TEXT,  -- a Mac model identifier
  processor_id INTEGER REFERENCES processors(id)
);
CREATE INDEX macs_model ON macs(model);
CREATE INDEX macs_family ON macs(family);

CREATE TABLE ios_devices (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  processor_name TEXT,
  processor_frequency INTEGER  -- MHz
);
CREATE INDEX ios_devices_family ON ios_devices(family);

CREATE TABLE ios_device_identifiers (
  ios_device_id INTEGER REFERENCES ios_devices(id),
  model TEXT  -- a device model identifier
);
CREATE INDEX ios_device_identifiers_model ON ios_device_identifiers(model);
CREATE INDEX ios_device_identifiers_device
  ON ios_device_identifiers(ios_device_id);

CREATE TABLE android_devices (
  id INTEGER PRIMARY KEY,
  name TEXT,
  description TEXT,
  family TEXT,
  processor_id INTEGER REFERENCES processors(id),
  processor_frequency INTEGER  -- MHz
);
CREATE INDEX android_devices_family ON android_devices(family);

-- A row whose motherboard is the empty text serves every motherboard of that
-- model that has no row of its own.
CREATE TABLE android_device_identifiers (
  android_device_id INTEGER REFERENCES android_devices(id),
  model TEXT,
  motherboard TEXT
);
CREATE INDEX android_device_identifiers_model
  ON android_device_identifiers(model, motherboard);
CREATE INDEX android_device_identifiers_device
  ON android_device_identifiers(android_device_id);
