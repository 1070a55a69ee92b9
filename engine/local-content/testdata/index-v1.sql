-- An index as the first schema version left it, with a little content: a
-- local catalog that is active, a remote one that is pinned, and objects in
-- counted and uncounted states.
CREATE TABLE catalogs(
  id TEXT PRIMARY KEY,
  source TEXT NOT NULL,
  figure INTEGER NOT NULL,
  revision TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  pin INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 0,
  recoverable INTEGER NOT NULL DEFAULT 1);
CREATE UNIQUE INDEX one_active ON catalogs(active) WHERE active=1;
CREATE INDEX catalog_pin ON catalogs(pin,id) WHERE pin=1;
CREATE TABLE clips(
  catalog TEXT REFERENCES catalogs(id),
  asset TEXT NOT NULL,
  video TEXT NOT NULL,
  pose TEXT NOT NULL,
  kind TEXT NOT NULL,
  descriptor TEXT NOT NULL,
  ordinal INTEGER NOT NULL,
  PRIMARY KEY(catalog,asset));
CREATE INDEX clip_pose ON clips(catalog,pose,kind);
CREATE INDEX clip_video ON clips(catalog,video);
CREATE INDEX clip_order ON clips(catalog,ordinal);
CREATE TABLE blobs(
  hash TEXT PRIMARY KEY,
  bytes INTEGER NOT NULL,
  path TEXT NOT NULL,
  state TEXT NOT NULL,
  fingerprint TEXT NOT NULL DEFAULT '',
  accessed INTEGER NOT NULL,
  recoverable INTEGER NOT NULL DEFAULT 1);
CREATE INDEX blob_gc ON blobs(accessed,hash) WHERE state IN ('ready','deleting') AND recoverable=1;
CREATE TABLE refs(
  catalog TEXT NOT NULL REFERENCES catalogs(id),
  asset TEXT NOT NULL,
  hash TEXT NOT NULL REFERENCES blobs(hash),
  PRIMARY KEY(catalog,asset,hash));
CREATE INDEX ref_blob ON refs(hash,catalog);
CREATE TABLE installs(id TEXT PRIMARY KEY, reserved INTEGER NOT NULL);
CREATE TABLE totals(
  id INTEGER PRIMARY KEY CHECK(id=1),
  used INTEGER NOT NULL DEFAULT 0,
  objects INTEGER NOT NULL DEFAULT 0);
INSERT INTO totals(id) VALUES(1);
CREATE TRIGGER blob_insert AFTER INSERT ON blobs
WHEN NEW.state IN ('ready','deleting','quarantine') BEGIN
  UPDATE totals SET used=used+NEW.bytes, objects=objects+1 WHERE id=1;
END;
CREATE TRIGGER blob_update AFTER UPDATE OF state,bytes ON blobs BEGIN
  UPDATE totals SET
    used=used
      +(CASE WHEN NEW.state IN ('ready','deleting','quarantine') THEN NEW.bytes ELSE 0 END)
      -(CASE WHEN OLD.state IN ('ready','deleting','quarantine') THEN OLD.bytes ELSE 0 END),
    objects=objects
      +(CASE WHEN NEW.state IN ('ready','deleting','quarantine') THEN 1 ELSE 0 END)
      -(CASE WHEN OLD.state IN ('ready','deleting','quarantine') THEN 1 ELSE 0 END)
  WHERE id=1;
END;
CREATE TRIGGER blob_delete AFTER DELETE ON blobs
WHEN OLD.state IN ('ready','deleting','quarantine') BEGIN
  UPDATE totals SET used=used-OLD.bytes, objects=objects-1 WHERE id=1;
END;
CREATE TRIGGER catalog_insert AFTER INSERT ON catalogs BEGIN
  UPDATE totals SET used=used+NEW.bytes WHERE id=1;
END;
CREATE TRIGGER catalog_delete AFTER DELETE ON catalogs BEGIN
  UPDATE totals SET used=used-OLD.bytes WHERE id=1;
END;
CREATE TRIGGER catalog_update AFTER UPDATE OF bytes ON catalogs BEGIN
  UPDATE totals SET used=used+NEW.bytes-OLD.bytes WHERE id=1;
END;

INSERT INTO catalogs(id,source,figure,revision,bytes,active)
  VALUES('1111111111111111111111111111111111111111111111111111111111111111','seed',7,'r1',100,1);
INSERT INTO catalogs(id,source,figure,revision,bytes,pin)
  VALUES('2222222222222222222222222222222222222222222222222222222222222222','remote:abc',7,'r2',50,1);
INSERT INTO clips VALUES('1111111111111111111111111111111111111111111111111111111111111111',
  'v1:c:m','v1','idle','loop','{}',0);
INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES
  ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',1000,'objects/aa/a.mp4','ready',1),
  ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb',20,'objects/bb/b.json','staging',1),
  ('cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc',300,'objects/cc/c.png','quarantine',1);
INSERT INTO refs VALUES('1111111111111111111111111111111111111111111111111111111111111111','v1:c:m',
  'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');
PRAGMA user_version=1;
