-- An index as the second schema version left it: the first version's tables
-- and content plus the remote catalog cache with one entry.
CREATE TABLE remote_catalogs(
  scope TEXT PRIMARY KEY,
  account INTEGER NOT NULL,
  character INTEGER NOT NULL,
  environment TEXT NOT NULL,
  figure INTEGER NOT NULL,
  scene TEXT NOT NULL,
  revision TEXT NOT NULL,
  descriptor TEXT NOT NULL,
  accessed INTEGER NOT NULL);
CREATE INDEX remote_account ON remote_catalogs(account,character,accessed);
CREATE TABLE remote_objects(hash TEXT PRIMARY KEY REFERENCES blobs(hash));
INSERT INTO remote_catalogs VALUES
  ('7e389dc4f9f6e6d5f41c1885eafe57fc01ca50d05419a8172e582afab583265c',1,2,'production',3,'home','r2','{}',5);
INSERT INTO remote_objects VALUES('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');
PRAGMA user_version=2;
