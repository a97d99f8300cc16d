-- The study index of Korvia on SQLite: the four index tables and six tables of workstation data.
-- Applied by korvia-index-setup on an empty database; every name is quoted so its case stays.
-- WAL lets readers go on while one writer writes; writers wait for each other (busy time-out).
PRAGMA journal_mode=WAL;
CREATE TABLE "Patient" (
  "EthnicGroup" TEXT,
  "OtherPatientID" TEXT,
  "OtherPatientNames" TEXT,
  "PatientBirthTime" TEXT,
  "PatientComments" TEXT,
  "PatientID" TEXT,
  "PatientsBirthDate" TEXT,
  "PatientsName" TEXT,
  "PatientsSex" TEXT,
  "PatientUID" INTEGER PRIMARY KEY AUTOINCREMENT,
  UNIQUE ("PatientID", "PatientsName")
);
CREATE TABLE "Study" (
  "AccessDate" TEXT,
  "AccessionNumber" TEXT,
  "AccessTime" TEXT,
  "AdditionalPatientsHistory" TEXT,
  "AdmittingDiagnosesDescription" TEXT,
  "Modality" TEXT,
  "NameOfPhysiciansReadingStudy" TEXT,
  "Occupation" TEXT,
  "OperatorsName" TEXT,
  "PatientID" TEXT,
  "PatientsAge" TEXT,
  "PatientsSize" TEXT,
  "PatientsWeight" TEXT,
  "PatientUID" INTEGER,
  "ReferencedStudySequence" TEXT,
  "ReferringPhysiciansName" TEXT,
  "Status" TEXT,
  "StudyDate" TEXT,
  "StudyDescription" TEXT,
  "StudyID" TEXT,
  "StudyInstanceUID" TEXT NOT NULL PRIMARY KEY,
  "StudyTime" TEXT,
  "InstitutionalDepartmentName" TEXT,
  "InstitutionName" TEXT,
  "ReadStatus" TEXT,
  -- (0008,0005) of its latest image: the set its texts and those of its patient are written in
  "SpecificCharacterSet" TEXT
);
CREATE TABLE "Series" (
  "Modality" TEXT,
  "SeriesInstanceUID" TEXT NOT NULL PRIMARY KEY,
  "SeriesNumber" TEXT,
  "Laterality" TEXT,
  "SeriesDate" TEXT,
  "SeriesTime" TEXT,
  "PerformingPhysiciansName" TEXT,
  "ProtocolName" TEXT,
  "SeriesDescription" TEXT,
  "OperatorsName" TEXT,
  "ReferencedStudyComponent" TEXT,
  "BodyPartExamined" TEXT,
  "PatientPosition" TEXT,
  "SmallestPixelValueInSeries" TEXT,
  "LargestPixelValueInSeries" TEXT,
  "FrameOfReferenceUID" TEXT
);
CREATE TABLE "Image" (
  "SOPInstanceUID" TEXT NOT NULL PRIMARY KEY,
  "SeriesInstanceUID" TEXT,
  "StudyInstanceUID" TEXT,
  "Modality" TEXT,
  "SliceThickness" TEXT,
  "SpacingBetweenSlices" TEXT,
  "InstanceNumber" TEXT,
  "ImagePositionPatient" TEXT,
  "ImageOrientationPatient" TEXT,
  "SliceLocation" TEXT,
  "AcquisitionTime" TEXT,
  "ImageTime" TEXT,
  "SamplesPerPixel" TEXT,
  "PhotometricInterpretation" TEXT,
  "PlanarConfiguration" TEXT,
  "NumberOfFrames" TEXT,
  "Rows" TEXT,
  "Columns" TEXT,
  "PixelSpacing" TEXT,
  "ImagerPixelSpacing" TEXT,
  "PixelAspectRatio" TEXT,
  "BitsAllocated" TEXT,
  "BitsStored" TEXT,
  "HighBit" TEXT,
  "PixelRepresentation" TEXT,
  "LossyImageCompression" TEXT,
  "EchoNumbers" TEXT,
  "TransferSyntax" TEXT,
  "SOPClassUID" TEXT,
  "Manufacturer" TEXT,
  "ViewPosition" TEXT,
  "Laterality" TEXT,
  "PresentationIntentType" TEXT,
  "SeriesNumber" TEXT,
  "SeriesDescription" TEXT,
  "BodyPartExamined" TEXT,
  "ProtocolName" TEXT,
  "ManufacturersModelName" TEXT,
  "ImageType" TEXT,
  "ViewCodeSequenceMeaning" TEXT,
  "ImageLaterality" TEXT,
  "ConvolutionKernel" TEXT,
  "FrameOfReferenceUID" TEXT
);
CREATE TABLE "Login" (
  "Index" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Description" TEXT,
  "DomainNameOrWebService" TEXT,
  "Type" TEXT
);
CREATE TABLE "Presets" (
  "FnKey" INTEGER,
  "Level" INTEGER,
  "Modality" TEXT,
  "Preset" TEXT,
  "PresetID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Window" INTEGER
);
CREATE TABLE "Printers" (
  "Server ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AE Title" TEXT,
  "Hostname" TEXT,
  "Port" TEXT,
  "Description" TEXT,
  "Type" TEXT,
  "Format" TEXT,
  "Priority" TEXT,
  "Medium" TEXT,
  "Copies" TEXT,
  "Film Orientation" TEXT,
  "Film Size" TEXT,
  "Destination" TEXT,
  "Resolution" TEXT,
  "Magnification" TEXT,
  "Smoothing" TEXT,
  "Trim" TEXT,
  "Min Density" TEXT,
  "Max Density" TEXT,
  "Border" TEXT,
  "Empty" TEXT,
  "Polarity" TEXT,
  "ConfigurationInformation" TEXT
);
CREATE TABLE "Server" (
  "AE Title" TEXT,
  "Hostname" TEXT,
  "Port" TEXT,
  "Server ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "Description" TEXT,
  "Type" TEXT,
  "DeviceID" TEXT,
  "Source" TEXT,
  "Default" SMALLINT
);
-- Collaboration: the chat account's contacts, their access levels and the patients shared with them.
CREATE TABLE "XMPPRoster" (
  "UserGUID" TEXT NOT NULL,
  "Nick" TEXT
);
CREATE TABLE "XMPPAccess" (
  "UserGUID" TEXT PRIMARY KEY,
  "AccessType" CHAR(1)
);
CREATE TABLE "XMPPPatientAccess" (
  "UserGUID" TEXT NOT NULL,
  "PatientID" TEXT NOT NULL
);
CREATE TABLE "Template" (
  "Index" INTEGER PRIMARY KEY AUTOINCREMENT,
  "SOPInstanceUID" TEXT,
  "SeriesInstanceUID" TEXT,
  "StudyInstanceUID" TEXT,
  "Filename" TEXT,
  "OffsetX" DOUBLE PRECISION,
  "OffsetY" DOUBLE PRECISION,
  "Angle" DOUBLE PRECISION,
  "RotateAxisX" DOUBLE PRECISION,
  "RotateAxisY" DOUBLE PRECISION,
  "FlippedHorz" INTEGER,
  "FlippedVert" INTEGER,
  "Locked" INTEGER,
  "Labelled" INTEGER,
  "LabelX" DOUBLE PRECISION,
  "LabelY" DOUBLE PRECISION,
  "PixelSpacingColumn" DOUBLE PRECISION,
  "PixelSpacingRow" DOUBLE PRECISION,
  "CheckSum" INTEGER
);
CREATE TABLE "TemplateAttachment" (
  "Index" INTEGER PRIMARY KEY AUTOINCREMENT,
  "SOPInstanceUID" TEXT,
  "SeriesInstanceUID" TEXT,
  "StudyInstanceUID" TEXT,
  "Index1" INTEGER,
  "Index2" INTEGER,
  "PointName1" TEXT,
  "PointName2" TEXT
);
CREATE INDEX "StudyPatient" ON "Study" ("PatientUID");
CREATE INDEX "StudyPatientID" ON "Study" ("PatientID");
CREATE INDEX "StudyAccess" ON "Study" ("AccessDate", "AccessTime");
-- The searches of the find provider: LIKE matches without case, so only NOCASE indexes serve
-- a Patient ID or a name prefix; study dates are matched in ranges.
CREATE INDEX "PatientIDNoCase" ON "Patient" ("PatientID" COLLATE NOCASE);
CREATE INDEX "PatientNameNoCase" ON "Patient" ("PatientsName" COLLATE NOCASE);
-- The study list's name order ("PatientListName") is added by the program that opens the index.
CREATE INDEX "StudyDate" ON "Study" ("StudyDate");
CREATE INDEX "SeriesStudy" ON "Series" ("ReferencedStudyComponent");
CREATE INDEX "ImageSeries" ON "Image" ("SeriesInstanceUID");
CREATE INDEX "ImageStudy" ON "Image" ("StudyInstanceUID");
CREATE INDEX "TemplateStudy" ON "Template" ("StudyInstanceUID");
CREATE INDEX "TemplateAttachmentStudy" ON "TemplateAttachment" ("StudyInstanceUID");
CREATE INDEX "XMPPPatientAccessUser" ON "XMPPPatientAccess" ("UserGUID", "PatientID");
